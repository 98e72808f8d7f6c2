/*
 * Looks up members of JSON view nodes and walks their trees without ever failing on a wrong shape.
 * The object helpers test presence and type together; the node helpers build on them, and the
 * recursive searches use only the node helpers. References, views and pointers returned here point
 * into the caller's tree or into static empty values, so the tree must outlive them and stay
 * unchanged.
 */
#include "Presentations/TreeReader.h"

namespace platform::presentations::tree {

namespace json = boost::json;

const json::object& objectAt(const json::object& o, std::string_view key)
{
    // Static, because a reference to it is returned and must outlive the call.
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

std::optional<std::string> optionalStringAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        if (auto* s = v->if_string())
            return std::string(*s);
    return std::nullopt;
}

std::optional<double> numberAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key)) {
        // Boost.JSON keeps a number in one of three forms: 8 parses as an int64 and 8.5 as a
        // double, so all three are tried.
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

std::string_view kindOf(const json::value& node)
{
    const auto* o = node.if_object();
    return o ? stringAt(*o, "kind") : std::string_view();
}

const json::object& argsOf(const json::value& node)
{
    static const json::object empty;
    const auto* o = node.if_object();
    return o ? objectAt(*o, "args") : empty;
}

const json::array& childrenOf(const json::value& node)
{
    static const json::array none;
    const auto* o = node.if_object();
    const auto* children = o ? arrayAt(*o, "children") : nullptr;
    return children ? *children : none;
}

std::optional<std::string> stringArg(const json::value& node, std::string_view name)
{
    return optionalStringAt(argsOf(node), name);
}

namespace {

const json::value* firstOfKind(const json::value& node, std::string_view kind, int depth)
{
    // The starting node has depth 0, so it and 64 levels below it are searched.
    if (depth > maxDepth)
        return nullptr;
    // The node is tested before its children, so an outer match wins over one nested inside it.
    if (kindOf(node) == kind)
        return &node;
    for (const auto& child : childrenOf(node))
        if (const auto* found = firstOfKind(child, kind, depth + 1))
            return found;
    return nullptr;
}

void textsOf(const json::value& node, std::vector<std::string>& out, int depth)
{
    if (depth > maxDepth)
        return;
    // A Text ends the descent even when it has no string to give: children under it are not read.
    if (kindOf(node) == "Text") {
        if (auto text = stringArg(node, "text"))
            out.push_back(std::move(*text));
        return;
    }
    for (const auto& child : childrenOf(node))
        textsOf(child, out, depth + 1);
}

} // namespace

const json::value* firstOfKind(const json::value& node, std::string_view kind)
{
    return firstOfKind(node, kind, 0);
}

std::vector<std::string> textsOf(const json::value& node)
{
    std::vector<std::string> out;
    textsOf(node, out, 0);
    return out;
}

} // namespace platform::presentations::tree
