// Writes quorvan-lab's bash completion, made from its table of options, to standard output.
#include <iostream>

#include "bash_completion.h"

int main() {
  std::cout << quorvan::lab::BashCompletion();
  return std::cout.good() ? 0 : 1;
}
