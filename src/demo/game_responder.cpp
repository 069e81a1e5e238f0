/*
 * Runs small TCP endpoints that behave in a chosen way towards a client. The responder's start
 * opens the listener before its constructor spawns the accept coroutine and starts the one thread
 * that runs the io_context; each client then gets its own coroutine, which collects bytes, cuts
 * frames off them and answers as the options say. Callers on other threads learn of first reads
 * and hang-ups through fields guarded by a mutex and a condition variable. The other two types run
 * no thread: they just keep sockets open in a state where connecting does not succeed.
 */
#include "game_responder.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "checks/minecraft.h"
#include "checks/tcp_endpoint.h"

namespace vexal::demo {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Completion tokens that hand errors back as values instead of throwing them.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Gives an empty string when the address text does not parse.
std::string targetOf(const tcp::endpoint& endpoint) {
  auto address = parseAddress(endpoint.address().to_string());
  return address ? connectionTarget(*address, endpoint.port()) : std::string();
}

// Each step runs only if the ones before it succeeded, so `ec` holds the first failure. The reuse
// option has to be set before bind to have an effect on it.
Result<void> listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, int backlog) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) return fail("listen on " + targetOf(endpoint) + ": " + ec.message());
  return {};
}

// The server's own reading and writing of frames, kept apart from the client's on purpose.
void appendVarInt(std::string& out, std::uint32_t value) {
  // Low seven bits first, the high bit set while more follow: 300 becomes 0xAC 0x02. The value is
  // unsigned so that the shift reaches zero for a negative id too, after five bytes.
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

// The length in front counts the id as well as the body, so the packet is built first: id 1 with
// an 8-byte body starts with 0x09 0x01.
std::string encodeFrame(std::int32_t id, std::string_view body) {
  std::string packet;
  appendVarInt(packet, static_cast<std::uint32_t>(id));
  packet += body;
  std::string frame;
  appendVarInt(frame, static_cast<std::uint32_t>(packet.size()));
  return frame + packet;
}

struct frame {
  std::int32_t id = -1;
  std::string body;
};

// `incomplete` asks for more bytes and another try; `invalid` cannot be mended by reading on.
enum class taken { whole, incomplete, invalid };

// Decodes the VarInt at `data[at]`, advancing `at`.
taken takeVarInt(std::string_view data, std::size_t& at, std::int32_t& value) {
  std::uint32_t result = 0;
  // Shifts of 0 to 28 allow five bytes; a fifth byte that still announces another makes the value
  // invalid.
  for (int shift = 0; shift < 35; shift += 7) {
    if (at == data.size()) return taken::incomplete;
    auto byte = static_cast<std::uint8_t>(data[at++]);
    result |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      value = static_cast<std::int32_t>(result);
      return taken::whole;
    }
  }
  return taken::invalid;
}

// Takes one whole frame off the front of `data`.
taken takeFrame(std::string& data, frame& out) {
  // `data` is left untouched until the frame is whole, so after `incomplete` the caller can append
  // to it and start over from the front.
  std::size_t at = 0;
  std::int32_t length = 0;
  if (auto state = takeVarInt(data, at, length); state != taken::whole) return state;
  // A frame holds at least its id, so a length of 0 is refused, as is one that decodes to a
  // negative number. The upper bound limits how much is buffered for one frame.
  if (length < 1 || static_cast<std::uint32_t>(length) > kMaxMinecraftPacketSize) {
    return taken::invalid;
  }
  if (data.size() - at < static_cast<std::size_t>(length)) return taken::incomplete;
  std::string_view packet(data.data() + at, static_cast<std::size_t>(length));
  std::size_t inside = 0;
  // The packet is already complete here, so an id that runs past its end is invalid, not
  // incomplete.
  if (takeVarInt(packet, inside, out.id) != taken::whole) return taken::invalid;
  out.body.assign(packet.substr(inside));
  // Bytes after this frame stay in `data` as the start of the next one.
  data.erase(0, at + packet.size());
  return taken::whole;
}

}  // namespace

std::string statusJSON(const std::string& name) {
  json::Writer writer;
  writer.beginObject();
  writer.key("version").beginObject();
  writer.key("name").string(name);
  writer.key("protocol").integer(kMinecraftProtocolVersion);
  writer.endObject();
  writer.key("players").beginObject().key("max").integer(20).key("online").integer(0).endObject();
  writer.key("description").beginObject().key("text").string("vexal//monitor demo").endObject();
  writer.endObject();
  return std::move(writer).finish().value_or(std::string());
}

// `options` and `status` are set before the thread starts and only read afterwards. `firstRead`
// and `hangUps` are shared with the callers' threads and need `mutex`.
struct gameResponder::state {
  gameResponderOptions options;
  std::string status;
  // Declared before `acceptor`, which is built on it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::uint8_t> firstRead;
  std::size_t hangUps = 0;

  awaitable<void> acceptClients() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(nothrow);
      // A client that gave up before being accepted does not end the loop; other errors do.
      if (ec == asio::error::connection_aborted) continue;
      if (ec) co_return;
      // Spawned instead of awaited, so a slow or silent client does not hold up the next accept.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // Returning destroys the socket and so closes the connection; that is how each early exit ends
  // the exchange. `received` lives across all the reads because one read may bring several frames,
  // or part of one.
  awaitable<void> serve(tcp::socket socket) {
    std::string received;
    if (!co_await readMore(socket, received)) co_return;
    {
      // The block frees the mutex before the notification and before the next co_await, so it is
      // never held across a suspension.
      std::lock_guard lock(mutex);
      firstRead.assign(received.begin(), received.end());
    }
    changed.notify_all();
    if (options.reply == gameReply::silent) {
      co_await holdUntilHangUp(socket);
      co_return;
    }
    if (options.reply == gameReply::script) {
      if (!co_await pause() || !co_await send(socket, options.script)) co_return;
      if (!options.closeAfterScript) co_await holdUntilHangUp(socket);
      co_return;
    }

    frame handshake, request, ping;
    if (!co_await readFrame(socket, received, handshake, 0)) co_return;
    if (!co_await readFrame(socket, received, request, 0)) co_return;
    std::string statusBody;
    // The body is the JSON preceded by its length in bytes: 200 bytes give the prefix 0xC8 0x01.
    appendVarInt(statusBody, static_cast<std::uint32_t>(status.size()));
    auto answer = encodeFrame(0, statusBody + status);
    if (options.reply == gameReply::together) {
      if (!co_await readFrame(socket, received, ping, 1) || !co_await pause()) co_return;
      // The pong returns the ping's body unchanged. The temporary string outlives the send, since
      // it lasts until the whole co_await expression is done.
      co_await send(socket, answer + encodeFrame(1, ping.body));
      co_return;
    }
    // `status` and `drip` take this path to the end; they differ only inside send.
    if (!co_await pause() || !co_await send(socket, answer)) co_return;
    if (options.reply == gameReply::closeAfterStatus) co_return;
    if (!co_await readFrame(socket, received, ping, 1) || !co_await pause()) co_return;
    co_await send(socket, encodeFrame(1, ping.body));
  }

  // False once the client has gone.
  awaitable<bool> readMore(tcp::socket& socket, std::string& received) {
    std::array<char, 65536> chunk;
    auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), nothrow);
    // Any read error counts as a hang-up, a reset as much as an orderly close.
    if (ec) {
      {
        std::lock_guard lock(mutex);
        ++hangUps;
      }
      changed.notify_all();
      co_return false;
    }
    received.append(chunk.data(), count);
    co_return true;
  }

  awaitable<bool> readFrame(tcp::socket& socket, std::string& received, frame& out,
                            std::int32_t id) {
    for (;;) {
      // Tries the buffered bytes before reading, so a handshake and a request that arrived
      // together need no second read. A whole frame with another id than expected also gives
      // false, which makes serve close the connection.
      auto state = takeFrame(received, out);
      if (state == taken::whole) co_return out.id == id;
      if (state == taken::invalid) co_return false;
      if (!co_await readMore(socket, received)) co_return false;
    }
  }

  // Drops what arrives after each read, so a client that keeps sending does not make the buffer
  // grow.
  awaitable<void> holdUntilHangUp(tcp::socket& socket) {
    std::string ignored;
    while (co_await readMore(socket, ignored)) ignored.clear();
  }

  awaitable<bool> pause() { co_return co_await wait(options.delay); }

  // True once the time has passed, at once for zero or less; false if the timer wait fails.
  awaitable<bool> wait(std::chrono::milliseconds duration) {
    if (duration <= std::chrono::milliseconds::zero()) co_return true;
    asio::steady_timer timer(io, duration);
    auto [ec] = co_await timer.async_wait(nothrow);
    co_return !ec;
  }

  awaitable<bool> send(tcp::socket& socket, std::string_view bytes) {
    if (options.reply != gameReply::drip) {
      auto [ec, count] = co_await asio::async_write(socket, asio::buffer(bytes), nothrow);
      co_return !ec;
    }
    // One write per byte with a wait after each, the last included: 100 bytes at 10 ms take at
    // least a second.
    for (char byte : bytes) {
      auto [ec, count] = co_await asio::async_write(socket, asio::buffer(&byte, 1), nothrow);
      if (ec || !co_await wait(options.dripInterval)) co_return false;
    }
    co_return true;
  }
};

Result<std::unique_ptr<gameResponder>> gameResponder::start(gameResponderOptions options) {
  auto endpoint = endpointOf(options.listen);
  if (!endpoint) return fail(endpoint.error());
  auto s = std::make_unique<state>();
  if (auto listening = listenOn(s->acceptor, *endpoint, asio::socket_base::max_listen_connections);
      !listening) {
    return fail(listening.error());
  }
  // Has to come before the move below, which empties `options`.
  s->status = options.statusText.value_or(statusJSON(options.version));
  s->options = std::move(options);
  return std::unique_ptr<gameResponder>(new gameResponder(std::move(s)));
}

gameResponder::gameResponder(std::unique_ptr<state> s) : state_(std::move(s)) {
  // Spawned before the thread starts, because run returns at once when the io_context has no work.
  asio::co_spawn(state_->io, state_->acceptClients(), asio::detached);
  // Captures the state itself, not `this`; its address stays the same for as long as the
  // unique_ptr owns it.
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

gameResponder::~gameResponder() {
  // The thread uses the state, so it is stopped and joined before the members are destroyed.
  state_->io.stop();
  state_->thread.join();
}

std::string gameResponder::target() const {
  return targetOf(state_->acceptor.local_endpoint());
}

std::vector<std::uint8_t> gameResponder::firstRead() const {
  std::lock_guard lock(state_->mutex);
  return state_->firstRead;
}

bool gameResponder::waitForFirstRead(std::chrono::milliseconds within) const {
  std::unique_lock lock(state_->mutex);
  // The condition is checked before waiting, so bytes that came earlier count; false means that
  // the time ran out.
  return state_->changed.wait_for(lock, within, [&] { return !state_->firstRead.empty(); });
}

bool gameResponder::waitForHangUp(std::chrono::milliseconds within) const {
  std::unique_lock lock(state_->mutex);
  // The count is never reset, so one earlier hang-up satisfies each later call.
  return state_->changed.wait_for(lock, within, [&] { return state_->hangUps > 0; });
}

struct stalledListener::state {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // Keeps the connecting sockets open, since closing them could free places in the queue.
  std::vector<tcp::socket> fillers;
};

Result<std::unique_ptr<stalledListener>> stalledListener::start(const Address& address,
                                                                std::uint16_t port) {
  auto endpoint = endpointOf(connectionTarget(address, port));
  if (!endpoint) return fail(endpoint.error());
  auto s = std::make_unique<state>();
  // A backlog of 0 asks for the shortest queue, so that few connects fill it.
  if (auto listening = listenOn(s->acceptor, *endpoint, 0); !listening) {
    return fail(listening.error());
  }
  // Connects that are never accepted fill the queue; once one of them stays unanswered, so
  // will the next.
  auto bound = s->acceptor.local_endpoint();
  // At 200 ms for each attempt, this gives up after about 3.2 seconds at most.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Shared with the handler, which is still pending when a connect stays unanswered and so
    // outlives this iteration.
    auto answered = std::make_shared<bool>(false);
    s->fillers.emplace_back(s->io).async_connect(
        bound, [answered](const error_code& ec) { *answered = !ec; });
    // The io_context counts as stopped once it has run out of work, and without the restart the
    // next run_for would return immediately.
    s->io.restart();
    s->io.run_for(std::chrono::milliseconds(200));
    if (!*answered) return std::unique_ptr<stalledListener>(new stalledListener(std::move(s)));
  }
  return fail("listen on " + targetOf(bound) + ": the accept queue never filled");
}

stalledListener::stalledListener(std::unique_ptr<state> s) : state_(std::move(s)) {}

// Defined here, where `state` is a complete type, as the unique_ptr needs in order to delete it.
stalledListener::~stalledListener() = default;

std::string stalledListener::target() const {
  return targetOf(state_->acceptor.local_endpoint());
}

struct refusingPort::state {
  asio::io_context io;
  // Holds the port for as long as the object lives; destroying it lets others bind there.
  tcp::socket socket{io};
};

Result<std::unique_ptr<refusingPort>> refusingPort::start(const Address& address,
                                                          std::uint16_t port) {
  auto target = connectionTarget(address, port);
  auto endpoint = endpointOf(target);
  if (!endpoint) return fail(endpoint.error());
  auto s = std::make_unique<state>();
  error_code ec;
  s->socket.open(endpoint->protocol(), ec);
  // No listen follows: bind alone reserves the port.
  if (!ec) s->socket.bind(*endpoint, ec);
  if (ec) return fail("bind " + target + ": " + ec.message());
  return std::unique_ptr<refusingPort>(new refusingPort(std::move(s)));
}

refusingPort::refusingPort(std::unique_ptr<state> s) : state_(std::move(s)) {}

refusingPort::~refusingPort() = default;

}  // namespace vexal::demo
