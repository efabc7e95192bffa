// A file that the signals which would end the process remove before they end it, so that a stopped render
// leaves nothing half-written behind.
#pragma once

// Guards the file at `path`, best from before it is made: a signal may reach any thread at any moment.
// `path` must stay at its place in memory until unguardFile(). One file at a time.
// Only a signal that would end the process is guarded: one the process ignores (as SIGHUP under nohup)
// stays ignored, and one that something else handles stays handled.
void guardFile(char const* path);
// The signals act as they did before guardFile().
void unguardFile();
