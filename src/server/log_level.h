#pragma once

namespace vexal::server {

// How much a line of the server's log matters: a fault of the server itself, trouble it gets
// over (the database away, a node list it would not take), or the course of things (each
// request, each stored run, reloads).
enum class logLevel { error, warning, info };

}  // namespace vexal::server
