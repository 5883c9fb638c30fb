#pragma once
// Streams of the C library, each closed with its own close at every exit.
// Where a close's result matters (the flush of a written file, the exit
// status of a command), CloseStream closes it and gives that result.

#include <cstdio>
#include <memory>

#include "Common/Utility/FreeWith.h"

// A file opened with fopen.
using FilePtr = std::unique_ptr<FILE, FreeWith<fclose>>;

// The output of a command started with popen; closing it waits for the command.
using PipePtr = std::unique_ptr<FILE, FreeWith<pclose>>;

// Closes a file that holds a stream, flushing what was written: 0, or EOF
// with errno set.
inline int CloseStream(FilePtr& file) { return fclose(file.release()); }

// Closes a pipe that holds a stream and waits for its command: the
// command's wait status, or -1 with errno set.
inline int CloseStream(PipePtr& pipe) { return pclose(pipe.release()); }
