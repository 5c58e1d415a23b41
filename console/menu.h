// What both menus share: asking until a number of the menu is entered.
#pragma once

#include <cstdint>

namespace filterbench {

constexpr const char* wrong_number_line = "Zmackli jste spatne cislo. Pro navrat do menu stisknete tlacitko. ";

// Shows the menu and reads a number into `choice` until it lies between 1 and `highest`.
// Any other entry is answered with the wrong-number line and a key wait, then the menu again.
void askForChoice(void (*show_menu)(), std::int32_t& choice, std::int32_t highest);

}  // namespace filterbench
