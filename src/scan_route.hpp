#pragma once
// POST "/api/v1/wifi/scan": asks every WiFi device to rescan and answers an
// empty 200 whatever happens; the body is never read.
#include "web/http.hpp"

web::Route scan_route();
