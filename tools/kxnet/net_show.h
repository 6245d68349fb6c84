// kxnet show: runs CQORAddress::InitializeLocalAddresses with the option set's default address
// (DefaultProtocol, DefaultAddress; an empty address is none) and prints the local-address set.
//
// Text: one address a line, its printed form and its mask ("ip://10.0.0.5 255.0.0.0"), default
// address first; the library's messages of level 1 and 2 go to standard error, "kxnet: " first.
// JSON (one object on standard output):
//   {"default": "ip://...", "addresses": [{"address": "10.0.0.5", "netmask": "255.0.0.0"}],
//    "messages": [{"level": 2, "text": "..."}]}
// When discovery ends the process (no address, or a default protocol other than IP), the
// message that ended it is printed instead of the set ("ended": {"how": "exit"|"abort",
// "message": "..."} in JSON) and the exit status is 1.
#pragma once

// The exit status.
int Show(bool json);
