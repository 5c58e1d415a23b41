// What both menus share: asking until a number of the menu is entered.
#include "console/menu.h"

#include <iostream>

#include "console/input.h"
#include "console/terminal.h"

namespace filterbench {

void askForChoice(void (*show_menu)(), std::int32_t& choice, std::int32_t highest) {
  for (;;) {
    show_menu();
    readNumber(choice);
    if (choice >= 1 && choice <= highest) return;
    std::cout << wrong_number_line << std::endl;
    waitKey();
  }
}

}  // namespace filterbench
