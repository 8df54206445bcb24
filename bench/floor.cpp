// The floor: a statically linked C++ program that prints one line.
#include <iostream>

int main() {
  std::cout << "Hello, world.\n";
  return 0;
}
