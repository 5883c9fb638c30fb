#pragma once
// A named pipe planted where a reader expects a file, and a way to run the
// reader so that a test fails instead of hanging when the reader blocks on
// the pipe: after the generous limit the pipe is opened for writing and
// closed, which releases a reader stuck in open or read.

#include <functional>
#include <string>

// Makes a FIFO at path; false (errno set) when it cannot.
bool PlantFifo(const std::string& path);

// Runs work on its own thread. True when it ended by itself within the
// generous limit of support/WaitFor.h; false when the FIFO at fifoPath had to
// be released for it to end.
bool EndsWithoutFifoWriter(const std::string& fifoPath, const std::function<void()>& work);
