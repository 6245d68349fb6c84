// Stream forms of the toolkit's time of day and time and date, at any level of a chain.
//
//   os_time            hours, minutes, seconds (u16 each), microseconds (u32)
//   os_time_and_date   adapter bool: is the zone os_time_zone::greenwich() (by identity);
//                      the os_time form; u32 Julian Day Number of the date
// Only the UTC zone is kept; any other zone reads back in the toolkit's default zone.
//
// On a stream that is not Good() at the start nothing happens; a read that fails part-way sets
// the value to the toolkit's default, never to a half-built value.
#pragma once

class CAdapter;
class os_time;
class os_time_and_date;

CAdapter& operator<<(CAdapter& a, const os_time& t);
CAdapter& operator>>(CAdapter& a, os_time& t);
CAdapter& operator<<(CAdapter& a, const os_time_and_date& t);
CAdapter& operator>>(CAdapter& a, os_time_and_date& t);
