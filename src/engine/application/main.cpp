#include "application/System.h"

int main(int argc, char** argv) {
    Sys::Main(argc, argv);
}
