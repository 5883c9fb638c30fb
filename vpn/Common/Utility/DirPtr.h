#pragma once
// A directory listing of the C library (opendir, fdopendir), closed with it.

#include <dirent.h>

#include <memory>

#include "Common/Utility/FreeWith.h"

using DirPtr = std::unique_ptr<DIR, FreeWith<closedir>>;
