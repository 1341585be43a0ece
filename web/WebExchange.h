#pragma once

#include "TWebRequest.h"

#include <functional>
#include <string>

struct MHD_Connection;

// Between libmicrohttpd's connection and the request and answer the handlers see; on
// the server's thread.

// The request whose head the library has just read (its body comes later).
TWebRequest TakeWebRequest(MHD_Connection* connection, const char* url, const char* method);

// Queues the answer with the safe headers. An answer with a header that would break
// the answer's head (a line break in it) or a status that is none is replaced by a plain
// 500, told to `failed`. False when the library takes no answer: the connection ends.
bool QueueWebAnswer(MHD_Connection* connection, TWebAnswer answer,
                    const std::function<void(const std::string&)>& failed);
