// The picture menu: which of the five pictures the benchmark processes.
#include "console/image_menu.h"

#include <iostream>

#include "console/menu.h"
#include "console/terminal.h"
#include "process/picture_file.h"

namespace filterbench {

// Asks for a menu number until it is valid, then reads the matching file into `src`, leaving both
// values program-wide for the runs and the error texts.
std::int32_t image_choice = 0;
cv::Mat src;

const PictureEntry pictures[picture_count] = {
    {"1) Nacist obrazek 512x512 ", "Slunce.jpg"},   {"2) Nacist obrazek 1024x1024 ", "Hotel.jpg"},
    {"3) Nacist obrazek 1920x1024", "Zatisi.jpg"},  {"4) Nacist obrazek 3840x2160 ", "Dum.jpg"},
    {"5) Nacist obrazek 7680x4320", "Planeta.jpg"},
};

namespace {

void showPictureMenu() {
  clearScreen();
  std::cout << "Vyberte obrazek k zpracovani : " << std::endl;
  for (const PictureEntry& picture : pictures) std::cout << picture.menu_line << std::endl;
}

}  // namespace

signed char selectImage() {
  askForChoice(showPictureMenu, image_choice, picture_count);
  // The menu counts from 1 and the table from 0, so choice 3 reads pictures[2]; askForChoice has
  // already kept the index in range.
  src = readGrayscalePicture(pictures[image_choice - 1].file_name);
  return src.data == nullptr ? -1 : 0;
}

}  // namespace filterbench
