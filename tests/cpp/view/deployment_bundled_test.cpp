// The nets of the bundled IR files, traced by hand.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "view/bundled.h"
#include "view/deployment_project.h"
#include "view/deployment_text.h"

namespace {

std::string net_of(std::string_view name) {
  ir::Program p = bundled::program(name);
  EXPECT_TRUE(deployment::drawable(p).ok()) << name;
  return net_text::dump(deployment::project(p));
}

// One request of a replayed trace, or of listed sessions, runs at one fifo
// stage of two servers.
TEST(DeploymentBundled, OneFifoStation) {
  const std::pair<const char*, const char*> files[] = {{"replay.json", "closed, 8 live"},
                                                       {"sessions.json", "2 sessions, 2 turns"}};
  for (const auto& [file, caption] : files)
    EXPECT_EQ(net_of(file), base::fmt(R"net(arrivals "{}"
node 0 Fifo stage=0 label="db" text="FIFO" note="2 servers" pools=[] work="new" modes=[Plain]
edge client->0 label=none
edge 0->exit label=none
cached []
)net",
                                      caption));
}

// The session's one server stretch: a route over a choose of the gateway
// member, a prefill engine whose save routine runs on pcie, a two-stage
// transfer over net and nic, a decode engine member picked by the same
// choose whose load routine runs on pcie, a cached hold of hbm around pcie, a
// leased hold of scratch around a fork, and a while around the gateway.
TEST(DeploymentBundled, DeploymentTracedByHand) {
  EXPECT_EQ(net_of("deployment.json"), R"net(arrivals "Poisson 4"
node 0 Gateway stage=none label="router" text="route" note="choose replica" pools=[] work="" modes=[]
node 1 Fifo stage=0 label="gateway[replica]" text="FIFO" note="4 servers" pools=[] work="work" modes=[Plain]
node 2 Engine stage=7 label="decode[replica]" text="engine" note="tokens cap inf" pools=[1] work="" modes=[Prefill Decode]
node 3 Engine stage=6 label="prefill" text="engine" note="tokens cap 8192" pools=[0] work="" modes=[Prefill Decode]
node 4 Ps stage=2 label="pcie" text="PS" note="32" pools=[] work="prefill.saved" modes=[Plain]
node 5 Ps stage=4 label="net" text="PS" note="100" pools=[] work="new * 2" modes=[Plain]
node 6 Ps stage=5 label="nic" text="PS" note="50" pools=[] work="" modes=[]
edge client->0 label=none
edge 0->1 label=none
edge 1->0 label=none back reply
edge 0->3 label=none
edge 3->4 label=none
edge 4->5 label=none
edge 6->4 label=none back
edge 4->2 label=none back
edge 2->4 label=none
edge 4->1 label=none back
edge 1->exit label=none
edge 4->exit label=none
cached [3 0]
flow [5 6] terms=["latency (2e-4)"] posters=[6] from=none to=none
instance "choose replica of 2" stations=[1 2] pools=[] slot=11 stackable
hold pool=0 enclosed=[0@3 0@4]
hold pool=1 enclosed=[1@4 1@2]
hold pool=3 enclosed=[3@4]
hold pool=5 enclosed=[]
)net");
}

}  // namespace
