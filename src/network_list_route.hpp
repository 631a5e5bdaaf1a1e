#pragma once
// GET "/api/v1/wifi": the networks in range as a JSON array, one entry per
// SSID (network_list.hpp); any NetworkManager failure answers "[]".
#include "web/http.hpp"

web::Route network_list_route();
