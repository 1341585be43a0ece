#pragma once

#include <string>

// Whether an Authorization header's value ("Basic " and base64 of "user:password") names
// this user and password. Compares in time independent of where the texts differ.
bool BasicLoginMatches(const std::string& authorization, const std::string& user, const std::string& password);
