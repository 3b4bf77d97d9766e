#pragma once

// System error codes the kernel and registry functions give beyond the platform base's.

#include "win32/base/errors.h"

namespace win32 {

constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_KEY_DELETED = 1018;

}  // namespace win32
