#pragma once
// The one list of each record's fields: key and member, in table order.
// Reading, writing, equality and the hash all walk these lists, so a field
// is added, renamed or moved in one place for all four.
//
// A field's kind follows from its member's type: std::string is a text,
// std::optional<std::string> an optional text, std::vector<Record> a list of
// records.

#include "Shared/IslandAttributes.h"

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace island {

template<class Record, class Value> struct Field {
    using Type = Value;
    std::string_view key;
    Value Record::*member;
};

template<class Record> struct Fields;

template<> struct Fields<IslandAttributes> {
    using R = IslandAttributes;
    static constexpr std::tuple list {Field<R, std::string> {"name", &R::name}};
};

template<> struct Fields<IslandAttributes::Line> {
    using R = IslandAttributes::Line;
    static constexpr std::tuple list {
        Field<R, std::string> {"symbol", &R::symbol},
        Field<R, std::string> {"text", &R::text},
        Field<R, std::optional<std::string>> {"tag", &R::tag},
        Field<R, std::optional<std::string>> {"url", &R::url},
    };
};

template<> struct Fields<IslandAttributes::Action> {
    using R = IslandAttributes::Action;
    static constexpr std::tuple list {
        Field<R, std::string> {"title", &R::title},
        Field<R, std::string> {"symbol", &R::symbol},
        Field<R, std::string> {"url", &R::url},
    };
};

template<> struct Fields<IslandAttributes::ContentState> {
    using R = IslandAttributes::ContentState;
    static constexpr std::tuple list {
        Field<R, std::string> {"mode", &R::mode},
        Field<R, std::string> {"symbol", &R::symbol},
        Field<R, std::optional<std::string>> {"appPath", &R::appPath},
        Field<R, std::string> {"trail", &R::trail},
        Field<R, std::string> {"title", &R::title},
        Field<R, std::vector<IslandAttributes::Line>> {"lines", &R::lines},
        Field<R, std::string> {"tint", &R::tint},
        Field<R, std::vector<IslandAttributes::Action>> {"actions", &R::actions},
        Field<R, std::optional<std::string>> {"url", &R::url},
    };
};

// Calls `f(field)` for each field in table order.
template<class Record, class F> constexpr void forEachField(F&& f)
{
    std::apply([&](const auto&... field) { (f(field), ...); }, Fields<Record>::list);
}

// Calls `f(field)` in table order while it returns true; true when every
// call did.
template<class Record, class F> constexpr bool allFields(F&& f)
{
    return std::apply([&](const auto&... field) { return (f(field) && ...); }, Fields<Record>::list);
}

// The values of a record's fields, in table order: what a reader collects
// before it constructs the record.
template<class List> struct ValuesOf;
template<class... F> struct ValuesOf<std::tuple<F...>> {
    using type = std::tuple<typename F::Type...>;
};
template<class Record>
using FieldValues = typename ValuesOf<std::remove_cvref_t<decltype(Fields<Record>::list)>>::type;

// Calls `f(field, value)` for each field and its slot in `values`, in
// table order, while it returns true.
template<class Record, class F> bool allFieldsInto(FieldValues<Record>& values, F&& f)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (f(std::get<I>(Fields<Record>::list), std::get<I>(values)) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<FieldValues<Record>>> {});
}

// The position of the field whose key is `key` in table order; the number
// of fields when none is.
template<class Record> std::size_t fieldIndex(std::string_view key)
{
    std::size_t i = 0;
    allFields<Record>([&](const auto& field) { return field.key != key && (++i, true); });
    return i;
}

} // namespace island
