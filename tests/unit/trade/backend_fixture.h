// The engine handle over a fake spawner and the trade world, for the launch tests.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "support/fake_process.h"
#include "support/trade_world.h"
#include "trade/backend.h"

namespace vesko {

// Keeps its own reference to the spawner it puts into the services, so a test can reach the
// children that a launch creates.
class BackendLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { configure(); }
  // A test may call this again before launch() to bring in its own connector.
  void configure(std::shared_ptr<platform::PipeConnector> pipes = nullptr) {
    auto s = world.services();
    s.spawner = spawner;
    s.pipes = pipes;
    // A fixed number, so the --parent-pid argument can be compared exactly.
    s.parent_pid = 31337;
    world.control.backend->set_services(std::move(s));
  }
  std::expected<void, std::string> launch(double interval = 0.25) {
    BackendLaunchConfig cfg{"/models", "/values.json", std::nullopt, interval};
    return launch_backend(backend(), world.control.engine, "/engine/ZavazEdizez.exe", cfg);
  }
  // The world's own handle by reference, not a second one.
  std::shared_ptr<BackendHandle>& backend() { return world.control.backend; }

  std::shared_ptr<test::FakeSpawner> spawner = std::make_shared<test::FakeSpawner>();
  test::TradeWorld world;
};

}  // namespace vesko
