/*
 * Typed lookups in a JSON object that answer a missing key and a wrong type alike, without
 * throwing; references, views and pointers to found values point into the object passed in.
 */
#include "Surface/TreeJson.h"

namespace platform::surface::tree {

namespace json = boost::json;

const json::object& objectAt(const json::object& o, std::string_view key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const json::object empty;
    if (auto* v = o.if_contains(key))
        if (auto* inner = v->if_object())
            return *inner;
    return empty;
}

std::string_view stringAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        if (auto* s = v->if_string())
            return *s;
    return {};
}

std::optional<double> numberAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key)) {
        // The parser keeps 1.5, -2 and 18446744073709551615 as three different kinds. Integers
        // beyond 2^53 may be rounded as doubles.
        if (v->is_double())
            return v->get_double();
        if (v->is_int64())
            return double(v->get_int64());
        if (v->is_uint64())
            return double(v->get_uint64());
    }
    return std::nullopt;
}

const json::array* arrayAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        return v->if_array();
    return nullptr;
}

} // namespace platform::surface::tree
