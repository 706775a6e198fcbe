#include "pkg/lib/date_time.h"

int main() {
    lib::UseJapanTime();
    return 0;
}
