#include "base/Json.h"

namespace {

bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

JsonObject jsonRecord(const std::string& file, const std::string& error) {
    JsonObject object;
    object["schema"] = JSON_SCHEMA;
    object["file"] = file;
    object["file_hex"] = isUtf8(file) ? JsonObject() : JsonObject(hex(file));
    object["error"] = error.empty() ? JsonObject() : JsonObject(error);
    return object;
}

JsonObject jsonNumberOrNull(int64_t value, bool known) {
    return known ? JsonObject(value) : JsonObject();
}

std::string jsonLine(const JsonObject& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
