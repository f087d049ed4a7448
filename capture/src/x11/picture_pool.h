#pragma once
// yuv420p pictures of one size in buffers used again, so a recording does not allocate per frame.
#include <cstddef>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace klavora::capture::x11 {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

class PicturePool {
 public:
  // Buffers a picture gives back wait for the next picture, at most `idle_limit` of them; the others go
  // back to the system. The capture runs ahead of the encoder while the writer opens, so the buffers
  // that piled up then are not all kept for the rest of the recording.
  PicturePool(int width, int height, std::size_t idle_limit);
  ~PicturePool();
  PicturePool(const PicturePool&) = delete;
  PicturePool& operator=(const PicturePool&) = delete;

  // A picture with its planes laid out (contents undefined); null when memory runs out. It may outlive
  // the pool.
  FramePtr get();

  // Buffers made so far, and buffers waiting unused now.
  std::size_t made() const;
  std::size_t idle() const;
  // Picture buffers of every pool of this process not yet given back to the system: in pictures, or
  // waiting in a pool.
  static std::size_t buffers_alive();

  struct Store;

 private:
  int width_, height_, stride_y_, stride_c_, chroma_rows_;
  std::shared_ptr<Store> store_;
};

}  // namespace klavora::capture::x11
