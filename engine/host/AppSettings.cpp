#include "engine/host/AppSettings.h"

namespace norv {

AppSettings appSettings{};

} // namespace norv
