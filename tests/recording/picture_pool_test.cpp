// The capture's picture buffers: used again while the recording runs, the surplus of a pile-up given back,
// and safe to hold past the pool's end.
#include <gtest/gtest.h>

#include <vector>

#include "x11/picture_pool.h"

namespace klavora::capture::x11 {
namespace {

TEST(PicturePool, LaysOutAYuv420PictureAndUsesItsBufferAgain) {
  PicturePool pool(1921, 1081, 2);
  FramePtr first = pool.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(first->width, 1921);
  EXPECT_EQ(first->height, 1081);
  EXPECT_GE(first->linesize[0], 1921);
  EXPECT_GE(first->linesize[1], 961);
  // The planes follow one another inside the one buffer, the chroma planes half high (rounded up).
  EXPECT_EQ(first->data[1], first->data[0] + std::ptrdiff_t{first->linesize[0]} * 1081);
  EXPECT_EQ(first->data[2], first->data[1] + std::ptrdiff_t{first->linesize[1]} * 541);
  EXPECT_LE(first->data[2] + std::ptrdiff_t{first->linesize[2]} * 541, first->buf[0]->data + first->buf[0]->size);
  const std::uint8_t* buffer = first->data[0];
  first.reset();
  EXPECT_EQ(pool.idle(), 1u);

  FramePtr again = pool.get();
  EXPECT_EQ(again->data[0], buffer);
  EXPECT_EQ(pool.made(), 1u);
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(PicturePool, KeepsOnlyTheIdleLimitAfterAPileUp) {
  PicturePool pool(64, 48, 2);
  std::vector<FramePtr> piled;
  for (int i = 0; i < 6; ++i) piled.push_back(pool.get());
  EXPECT_EQ(pool.made(), 6u);
  piled.clear();
  EXPECT_EQ(pool.idle(), 2u);  // the other four went back to the system

  // The steady state afterwards takes the kept buffers first.
  FramePtr a = pool.get(), b = pool.get();
  EXPECT_EQ(pool.made(), 6u);
  FramePtr c = pool.get();
  EXPECT_EQ(pool.made(), 7u);
}

TEST(PicturePool, APictureAndItsCopiesOutliveThePool) {
  FramePtr kept, copy;
  {
    PicturePool pool(64, 48, 2);
    kept = pool.get();
    copy.reset(av_frame_clone(kept.get()));
  }
  kept->data[0][0] = 7;  // the buffer is still there
  EXPECT_EQ(copy->data[0][0], 7);
  kept.reset();
  copy.reset();  // the last reference frees it
}

}  // namespace
}  // namespace klavora::capture::x11
