#include "app/application.hpp"

int main() { return vexolin_lib::run_application(); }
