// Message types: a Message gets no reply, a SyncMessage makes its sender wait for one.
//   using RegisterCvarMsg = IPC::SyncMessage<IPC::Message<IPC::Id(4, 0), std::string, ...>, Results...>;
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/IPCIds.h"
#include "common/Serialize.h"

namespace IPC {

template <uint32_t Id, typename... Args> struct Message {
    static constexpr uint32_t id = Id;
    static constexpr bool sync = false;
    using Inputs = std::tuple<Args...>;
    using Outputs = std::tuple<>;
};

template <typename Msg, typename... Results> struct SyncMessage {
    static constexpr uint32_t id = Msg::id;
    static constexpr bool sync = true;
    using Inputs = typename Msg::Inputs;
    using Outputs = std::tuple<Results...>;
};

// Writes the id and the arguments of a message.
template <typename Msg, typename... Args> Writer BuildMessage(const Args&... args) {
    static_assert(sizeof...(Args) == std::tuple_size_v<typename Msg::Inputs>, "wrong number of message arguments");
    Writer writer;
    writer.WriteU32(Msg::id);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (writer.Write(static_cast<const std::tuple_element_t<I, typename Msg::Inputs>&>(args)), ...);
    }(std::index_sequence_for<Args...>{});
    return writer;
}

// Reads every member of a tuple in order.
template <typename Tuple> void ReadTuple(Reader& reader, Tuple& values) {
    std::apply([&](auto&... members) { ((members = reader.Read<std::decay_t<decltype(members)>>()), ...); }, values);
}

template <typename Tuple> void WriteTuple(Writer& writer, const Tuple& values) {
    std::apply([&](const auto&... members) { (writer.Write(members), ...); }, values);
}

// Splits (inputs..., outputs&...) of a call into the two parts.
template <typename Msg, typename... All> struct CallParts {
    static constexpr size_t inputCount = std::tuple_size_v<typename Msg::Inputs>;
    static constexpr size_t outputCount = std::tuple_size_v<typename Msg::Outputs>;
    static_assert(sizeof...(All) == inputCount + outputCount, "wrong number of arguments and results");
};

// Writes the arguments among all (the first ones) into a message.
template <typename Msg, typename... All> Writer BuildCall(All&&... all) {
    auto refs = std::forward_as_tuple(std::forward<All>(all)...);
    Writer writer;
    writer.WriteU32(Msg::id);
    [&]<size_t... I>(std::index_sequence<I...>) {
        (writer.Write(static_cast<const std::tuple_element_t<I, typename Msg::Inputs>&>(std::get<I>(refs))), ...);
    }(std::make_index_sequence<CallParts<Msg, All...>::inputCount>{});
    return writer;
}

// Reads a reply into the results among all (the last ones).
template <typename Msg, typename... All> void ReadResults(Reader& reply, All&&... all) {
    auto refs = std::forward_as_tuple(std::forward<All>(all)...);
    constexpr size_t offset = CallParts<Msg, All...>::inputCount;
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((std::get<offset + I>(refs) = reply.Read<std::tuple_element_t<I, typename Msg::Outputs>>()), ...);
    }(std::make_index_sequence<CallParts<Msg, All...>::outputCount>{});
}

} // namespace IPC
