// Whether anything below a directory is open, for a directory's rename (a directory with an
// open file below it does not move).
//
// The tree is read with two descriptors at most and no depth limit: down by name, back up by
// "..". It is read twice or more, until two walks in a row find every directory unchanged
// (device, inode, links, size, change and modification times, taken before each listing): the
// names then seen were all in place together at the moment between those two walks, so a file
// open all through the question and in the tree at that moment is found, however the tree is
// moved about meanwhile. A tree that keeps changing for kOpenBelowWalks walks counts as held
// (the rename fails now, and goes through once the moves stop). An open made after the question
// is not seen: the host has no lock over a whole tree. Directories the caller may not read or
// search are not looked into.
//
// Any thread; the descriptor stays the caller's.
#pragma once

#include <functional>

#include "platform/files/host_file_locks.h"

// Walks after which a tree that still changes counts as held.
constexpr int kOpenBelowWalks = 4;

// True when a file of `opens` lies below the directory open as `top` (at any depth), other than
// that directory itself. Nothing is read when no other file is open. `after_listing`, when
// given, runs after each directory is listed (a test changes the tree there).
bool OpenBelow(int top, const host_locks::OpenSet& opens,
               const std::function<void()>& after_listing = nullptr);
