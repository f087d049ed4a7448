// The sharing service for bench/idle_popover.sh: the fake service of tests/support answering the
// history request with 25 shared captures (none of them on this computer), so the popover lists 25
// remote rows beside the local ones; the account of the empty library ("bench-empty") has none. Prints its address on
// the first line, then serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "klavora/testing/fake_service.h"

int main() {
  klavora::testing::FakeService service;
  std::string grabs = "{\"grabs\":[";
  for (int i = 0; i < 25; ++i) {
    const std::string id = "remote" + std::to_string(i);
    const bool video = i % 2 == 0;
    if (i) grabs += ",";
    grabs += "{\"id\":\"" + id + "\",\"kind\":\"" + (video ? "video" : "image") + "\",\"title\":\"Shared elsewhere " +
             std::to_string(i) + "\",\"fileName\":\"" + id + (video ? ".mp4" : ".png") +
             "\",\"bytes\":1048576,\"width\":1920,\"height\":1080,\"durationSecs\":" + (video ? "42" : "null") +
             ",\"createdAt\":" + std::to_string(1'700'000'000'000LL + i * 60'000LL) +
             ",\"expiresAt\":" + (i % 3 == 0 ? std::to_string(4'000'000'000'000LL) : std::string("null")) +
             ",\"shareUrl\":\"" + service.base_url() + "/b/" + id + "\",\"posterUrl\":null}";
  }
  grabs += "]}";
  // The account of the empty library has nothing shared either.
  service.on("GET", "/v1/grabs", [grabs](const klavora::testing::RecordedRequest& r) {
    const bool empty = r.header("authorization").value_or("").find("empty") != std::string::npos;
    return klavora::testing::Reply::json(empty ? "{\"grabs\":[]}" : grabs);
  });
  service.on("GET", "/v1/quibs",
             klavora::testing::Reply::json("{\"quibs\":[{\"id\":\"b1\",\"name\":\"Personal\",\"accent\":\"#ec008c\","
                                           "\"isDefault\":true},{\"id\":\"b2\",\"name\":\"Work\",\"accent\":"
                                           "\"#0070f3\",\"isDefault\":false}]}"));
  // The background work of a signed-in account: its usage with the heartbeat, its viewers' sessions with
  // the views poll (nobody is watching).
  service.on("GET", "/v1/me", [](const klavora::testing::RecordedRequest& r) {
    const bool empty = r.header("authorization").value_or("").find("empty") != std::string::npos;
    return klavora::testing::Reply::json(std::string("{\"plan\":\"free\",\"bytes\":") + (empty ? "0" : "78643200") +
                                         ",\"capBytes\":5368709120,\"grabs\":" + (empty ? "0" : "75") +
                                         ",\"activeLinks\":" + (empty ? "0" : "75") + "}");
  });
  service.on("POST", "/v1/me/activity", klavora::testing::Reply::json("{\"sessions\":[]}"));
  std::cout << service.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
