#pragma once
// One job cut into pieces that other threads may help with. The calling
// thread takes pieces as well and never waits for a helper that has not
// begun, so the job finishes even when every helper thread is busy (as when
// the caller itself runs on the pool it asks for help).

#include <cstddef>
#include <functional>

namespace velko {

// Starts a task on another thread: a pool's submit. Empty for no help.
using HelperStart = std::function<void(std::function<void()>)>;

// Calls piece(i) once for each i in [0, count), on this thread and on up to
// `helpers` more started through `start`; returns when every piece has
// returned. An exception from a piece is thrown here once the others are done.
void run_pieces(std::size_t count, std::size_t helpers, const HelperStart& start,
                const std::function<void(std::size_t)>& piece);

}  // namespace velko
