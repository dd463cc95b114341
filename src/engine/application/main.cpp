#include "framework/Log.h"

int main(int, char**) {
    Log::Notice("Ashgrove %s", "0.54.1");
    return 0;
}
