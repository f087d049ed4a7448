#include "x11/picture_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

namespace klavora::capture::x11 {

namespace {
std::atomic<std::size_t> g_buffers_alive{0};

void free_buffer(std::uint8_t* data) {
  av_free(data);
  g_buffers_alive.fetch_sub(1, std::memory_order_relaxed);
}
}  // namespace

struct PicturePool::Store {
  std::size_t bytes = 0;
  std::size_t idle_limit = 0;
  mutable std::mutex mutex;
  std::vector<std::uint8_t*> idle;
  std::size_t made = 0;

  ~Store() {
    for (std::uint8_t* data : idle) free_buffer(data);
  }
};

namespace {

int align64(int v) { return (v + 63) & ~63; }

// A new buffer's memory is mapped in one call before the picture is written: page by page, at the first
// write, a 1080p picture took about 20 ms of faults on the bench machine (a virtual one), on the capture's
// clock. Kernels
// without MADV_POPULATE_WRITE (before 5.14) leave it to the first write, as before.
void populate(std::uint8_t* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// A picture's buffer is done with: kept for the next picture or freed. Each buffer holds the store.
void give_back(void* opaque, std::uint8_t* data) {
  auto* store = static_cast<std::shared_ptr<PicturePool::Store>*>(opaque);
  {
    std::lock_guard lock((*store)->mutex);
    if ((*store)->idle.size() < (*store)->idle_limit) {
      (*store)->idle.push_back(data);
      data = nullptr;
    }
  }
  if (data) free_buffer(data);
  delete store;
}

}  // namespace

PicturePool::PicturePool(int width, int height, std::size_t idle_limit)
    : width_(width),
      height_(height),
      stride_y_(align64(width)),
      stride_c_(align64((width + 1) / 2)),
      chroma_rows_((height + 1) / 2),
      store_(std::make_shared<Store>()) {
  store_->bytes =
      static_cast<std::size_t>(stride_y_) * height_ + 2 * static_cast<std::size_t>(stride_c_) * chroma_rows_ + 64;
  store_->idle_limit = idle_limit;
}

PicturePool::~PicturePool() = default;

FramePtr PicturePool::get() {
  FramePtr f(av_frame_alloc());
  if (!f) return nullptr;
  std::uint8_t* data = nullptr;
  {
    std::lock_guard lock(store_->mutex);
    if (!store_->idle.empty()) {
      data = store_->idle.back();
      store_->idle.pop_back();
    }
  }
  if (!data) {
    data = static_cast<std::uint8_t*>(av_malloc(store_->bytes));
    if (!data) return nullptr;
    g_buffers_alive.fetch_add(1, std::memory_order_relaxed);
    populate(data, store_->bytes);
    std::lock_guard lock(store_->mutex);
    ++store_->made;
  }
  auto* holder = new std::shared_ptr<Store>(store_);
  f->buf[0] = av_buffer_create(data, store_->bytes, give_back, holder, 0);
  if (!f->buf[0]) {
    delete holder;
    free_buffer(data);
    return nullptr;
  }
  f->data[0] = data;
  f->data[1] = data + static_cast<std::size_t>(stride_y_) * height_;
  f->data[2] = f->data[1] + static_cast<std::size_t>(stride_c_) * chroma_rows_;
  f->linesize[0] = stride_y_;
  f->linesize[1] = stride_c_;
  f->linesize[2] = stride_c_;
  f->width = width_;
  f->height = height_;
  f->format = AV_PIX_FMT_YUV420P;
  f->color_range = AVCOL_RANGE_MPEG;
  f->colorspace = AVCOL_SPC_SMPTE170M;
  return f;
}

std::size_t PicturePool::made() const {
  std::lock_guard lock(store_->mutex);
  return store_->made;
}

std::size_t PicturePool::idle() const {
  std::lock_guard lock(store_->mutex);
  return store_->idle.size();
}

std::size_t PicturePool::buffers_alive() { return g_buffers_alive.load(std::memory_order_relaxed); }

}  // namespace klavora::capture::x11
