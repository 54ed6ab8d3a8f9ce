#include "shell/gtk/shell.h"

int main() { return kobarin::shell::run(); }
