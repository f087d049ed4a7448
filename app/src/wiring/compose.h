#pragma once
// The composition root's choice of this build's extension points (core/extensions.h): one
// implementation of each, picked once when the App is made (wiring/make_app.cpp). Defined in
// wiring/commands.cpp, next to the command table.
namespace klavora::app {

class App;
struct Extensions;

// The implementations of this build.
Extensions compose_extensions(App& app);

}  // namespace klavora::app
