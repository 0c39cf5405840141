// The program's version text.
#pragma once

constexpr const char *vm_version = "1.7";
