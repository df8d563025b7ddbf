// The game program. The kit's main() calls WinMain from the game library; an executable needs
// a source of its own, and this one checks that WinMain has the form main() calls.
#include <type_traits>

#include "kit/kit.h"

static_assert(std::is_same_v<decltype(&WinMain), int (*)(void*, void*, char*, int)>);
