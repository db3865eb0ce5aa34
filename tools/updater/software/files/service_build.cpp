#include "files/service_build.h"

// Alone in its file, so that a test can link the core with this one switch compiled the
// other way.
bool have_service_build() {
    return UPDATER_SERVICE_BUILD != 0;
}
