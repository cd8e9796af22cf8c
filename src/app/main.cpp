// quordsp-hub: the desktop application.
#include "shell/gtk/AppDelegate.h"

int main(int argc, char** argv) {
  return hub::AppDelegate::main(argc, argv);
}
