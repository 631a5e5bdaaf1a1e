#pragma once
// POST "/api/v1/wifi/<_id>" with a JSON body: connects the device to the
// network named in the body, then writes the body's token, when it has one,
// to the token file. Answers an empty 200 unless the body is rejected; a
// failed connect or token write only shows in the log.
#include "web/http.hpp"

web::Route connect_route();
