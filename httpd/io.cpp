// Linear byte buffers that grow on demand up to IO_LIMIT, and the rings that hold the server's lists.

#include "httpd/internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Released buffers of the two common sizes wait here for the next request, so that a busy server does
// not map and fault in fresh pages for every reply, while an idle connection holds no buffer.
struct buffer_pool {
    // Pooled buffers are matched by exact size only, so a request for any other size bypasses the
    // pools and goes straight to malloc or free.
    size_t size;
    // Most buffers kept once they are released; it must stay at or below 32, the length of the
    // buffers array, because give_buffer stores up to limit entries.
    int limit;
    int count;
    char* buffers[32];
};

std::mutex pool_lock;
// Only two sizes are pooled: up to 32 first-chunk buffers and up to 4 full-size ones, both
// starting empty.
buffer_pool pools[] = {{IO_FIRST_CHUNK, 32, 0, {}}, {IO_LIMIT, 4, 0, {}}};

buffer_pool* pool_of(size_t size) {
    for (buffer_pool& pool : pools)
        if (pool.size == size)
            return &pool;
    return nullptr;
}

char* take_buffer(size_t size) {
    // The pool is looked up before the lock is taken, since the pools array and its sizes never
    // change; only the counts and slots need the mutex.
    buffer_pool* pool = pool_of(size);
    {
        std::lock_guard<std::mutex> guard(pool_lock);
        if (pool && pool->count > 0)
            return pool->buffers[--pool->count];
    }
    // An empty pool or an unpooled size falls back to malloc outside the lock, and may return
    // null.
    return static_cast<char*>(malloc(size));
}

void give_buffer(char* buffer, size_t size) {
    buffer_pool* pool = pool_of(size);
    {
        std::lock_guard<std::mutex> guard(pool_lock);
        if (pool && pool->count < pool->limit) {
            pool->buffers[pool->count++] = buffer;
            return;
        }
    }
    // A full pool, or an unpooled size, frees the buffer instead.
    free(buffer);
}

} // namespace

void list_init(httpd_list* head) {
    // An empty ring is a head that points to itself, so append, remove and splice need no null
    // checks.
    head->prev = head->next = head;
}

void list_append(httpd_list* head, httpd_list* entry) {
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

void list_remove(httpd_list* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    // A removed entry points to itself, so removing it a second time leaves every list unchanged.
    entry->prev = entry->next = entry;
}

void list_splice(httpd_list* from, httpd_list* to) {
    if (list_empty(from))
        return;
    // Moves every entry of from, in order, onto the end of to, and then leaves from as an empty
    // ring.
    from->next->prev = to->prev;
    to->prev->next = from->next;
    from->prev->next = to;
    to->prev = from->prev;
    list_init(from);
}

int list_empty(const httpd_list* head) {
    return head->next == head;
}

size_t io_space_len(const httpd_io* io) {
    // Unread data lies between tail and head, and free space lies after head.
    return io->size - io->head;
}

size_t io_data_len(const httpd_io* io) {
    return io->head - io->tail;
}

char* io_space(httpd_io* io) {
    return io->buf + io->head;
}

char* io_data(httpd_io* io) {
    return io->buf + io->tail;
}

int io_reserve(httpd_io* io, size_t wanted) {
    // When the space cannot grow any further, any remaining space still counts as success; -1
    // means only that head has reached size.
    if (io->size - io->head >= wanted || io->size >= IO_LIMIT)
        return io->size > io->head ? 0 : -1;
    size_t size = io->size ? io->size : IO_FIRST_CHUNK;
    // Doubles from the current size, or from IO_FIRST_CHUNK for a buffer that has none, until
    // wanted bytes fit after head, and never grows past IO_LIMIT.
    while (size - io->head < wanted && size < IO_LIMIT)
        size *= 2;
    if (size > IO_LIMIT)
        size = IO_LIMIT;
    // An empty buffer is exchanged, not copied.
    if (io->head == 0 && (size == IO_FIRST_CHUNK || size == IO_LIMIT)) {
        char* fresh = take_buffer(size);
        if (!fresh)
            return io->size > io->head ? 0 : -1;
        if (io->buf)
            give_buffer(io->buf, io->size);
        io->buf = fresh;
        io->size = size;
        return 0;
    }
    // realloc keeps the data up to head. On failure the old buffer stays, and whatever room it
    // still has is reported as success.
    char* grown = static_cast<char*>(realloc(io->buf, size));
    if (!grown)
        return io->size > io->head ? 0 : -1;
    io->buf = grown;
    io->size = size;
    return 0;
}

void io_inc_head(httpd_io* io, size_t n) {
    io->head += n;
    io->total += n;
}

void io_inc_tail(httpd_io* io, size_t n) {
    io->tail += n;
    // When every byte has been consumed, both offsets return to 0. Later writes then start at the
    // front of the buffer, which lets io_reserve exchange rather than copy.
    if (io->tail >= io->head)
        io->head = io->tail = 0;
}

void io_clear(httpd_io* io) {
    // Keeps the buffer. total counts the bytes appended since the last clear.
    io->head = io->tail = io->total = 0;
}

void io_release(httpd_io* io) {
    if (io->buf)
        give_buffer(io->buf, io->size);
    io->buf = nullptr;
    io->size = io->head = io->tail = 0;
}

int io_printf(httpd_io* io, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures the length with a copy of the arguments first, because a va_list cannot be used
    // again once vsnprintf has consumed it.
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // The extra byte is for the terminating NUL. Returns 0 when the text cannot be formatted or no
    // room is left.
    if (n < 0 || io_reserve(io, static_cast<size_t>(n) + 1) != 0) {
        va_end(args);
        return 0;
    }
    size_t room = io_space_len(io);
    vsnprintf(io_space(io), room, format, args);
    va_end(args);
    // io_reserve may leave less room than asked near IO_LIMIT. In that case the text is cut to
    // room minus 1 bytes: with n 10 and room 6, 5 bytes are added. The NUL is not counted, so the
    // next write overwrites it.
    size_t added = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    io_inc_head(io, added);
    return static_cast<int>(added);
}
