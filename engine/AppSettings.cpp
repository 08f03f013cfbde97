#include "engine/AppSettings.h"

namespace norv {

AppSettings appSettings{};

} // namespace norv
