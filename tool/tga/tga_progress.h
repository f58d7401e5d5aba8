#pragma once

// How far a load or save of one picture has got, for whoever shows it:
// what is being done, and the percent done (-1 when unknown). Empty when
// nobody asks.

#include <functional>

using TgaProgress = std::function<void(const char* what, int percent)>;
