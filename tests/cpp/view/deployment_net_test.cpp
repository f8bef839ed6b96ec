// The net's read-only queries and the order operations, on hand-built nets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builder.h"
#include "support/expect.h"
#include "view/deployment_project.h"
#include "view/deployment_text.h"

namespace {

using deployment::At;
using deployment::Edge;
using deployment::Enclosure;
using deployment::HoldSpan;
using deployment::Instance;
using deployment::Net;
using deployment::Node;
using deployment::NodeKind;
using Nodes = std::vector<std::size_t>;

Net with_nodes(std::size_t count) {
  Net net;
  net.nodes.resize(count);
  return net;
}

// Instances 0 (stations 0 and 1, stackable, owning pool 10) and 1 (station
// 2, not stackable); nodes 3 and 4 belong to none.
Net two_instances() {
  Net net = with_nodes(5);
  net.instances = {Instance{"k0", {0, 1}, {10}, 9, true}, Instance{"k1", {2}, {}, 9, false}};
  return net;
}

TEST(DeploymentNet, SpansAndCrosses) {
  struct Row {
    Nodes flow;
    bool spans;
    bool crosses;
  };
  const Row rows[] = {
      {{0, 1}, false, false},     // inside one instance
      {{0, 2}, true, true},       // from one instance to another
      {{2, 0}, true, true},
      {{0, 3}, false, true},      // out of a stackable instance
      {{3, 0}, false, true},
      {{2, 3}, false, false},     // out of an instance that does not stack
      {{3, 4}, false, false},     // outside every instance
      {{0, 2, 3}, false, true},   // three runs of instances
      {{0, 3, 1}, false, true},   // out and back in
  };
  const Net net = two_instances();
  for (const Row& r : rows) {
    EXPECT_EQ(net.spans(r.flow), r.spans) << ::testing::PrintToString(r.flow);
    EXPECT_EQ(net.crosses(r.flow), r.crosses) << ::testing::PrintToString(r.flow);
  }
  const Net plain = with_nodes(3);
  EXPECT_FALSE(plain.spans({0, 1, 2}));
  EXPECT_FALSE(plain.crosses({0, 1, 2}));
}

TEST(DeploymentNet, DrawnPools) {
  struct Row {
    const char* name;
    std::vector<Nodes> flows;
    std::size_t node;
    Nodes want;
  };
  const Row rows[] = {
      {"no flow: the instance's own pool and the free one", {}, 0, {10, 11}},
      {"a flow out of a stackable instance keeps only its own pool", {{1, 3}}, 1, {10}},
      {"the same flow's other end draws no pool an instance owns", {{1, 3}}, 3, {11}},
      {"another instance's pool is not drawn", {}, 2, {11}},
      {"a flow out of an instance that does not stack keeps free pools", {{2, 3}}, 2, {11}},
      {"a spanning flow draws no pool at either end", {{0, 2}}, 0, {}},
      {"a spanning flow draws no pool at either end", {{0, 2}}, 2, {}},
      {"a node outside every instance", {{0, 2}}, 4, {11}},
  };
  for (const Row& r : rows) {
    Net net = two_instances();
    for (Node& n : net.nodes) n.pools = {10, 11};
    net.nodes[4].pools = {11};
    net.flows = r.flows;
    EXPECT_EQ(net.drawn_pools(r.node), r.want) << r.name;
  }
  Net plain = with_nodes(2);
  plain.nodes[1].pools = {3, 1, 2};
  plain.flows = {{0, 1}};
  EXPECT_EQ(plain.drawn_pools(1), (Nodes{3, 1, 2}));
}

TEST(DeploymentNet, ResidentPools) {
  // Pool 7 is held around nodes 0 and 1 in one span, pool 8 around node 0
  // alone; node 2 holds pool 7 in a span of its own.
  auto net_with = [](std::vector<Nodes> flows, std::vector<Instance> instances) {
    Net net = with_nodes(4);
    for (Node& n : net.nodes) n.pools = {7, 8};
    net.holds = {HoldSpan{7, {Enclosure{7, 0}, Enclosure{8, 0}, Enclosure{7, 1}}},
                 HoldSpan{7, {Enclosure{7, 2}}}};
    net.flows = std::move(flows);
    net.instances = std::move(instances);
    return net;
  };
  const Net plain = net_with({}, {});
  EXPECT_EQ(plain.resident_pools(0), (Nodes{8}));  // 7 is shared with node 1
  EXPECT_EQ(plain.resident_pools(1), (Nodes{8}));
  EXPECT_EQ(plain.resident_pools(2), (Nodes{7, 8}));
  EXPECT_EQ(plain.resident_pools(3), (Nodes{7, 8}));
  // Node 1 on a spanning flow no longer shares pool 7 with node 0.
  const Net spanning = net_with({{1, 3}}, {Instance{"a", {1}, {}, 9, false},
                                           Instance{"b", {3}, {}, 9, false}});
  EXPECT_EQ(spanning.resident_pools(0), (Nodes{7, 8}));
  EXPECT_EQ(spanning.resident_pools(1), (Nodes{}));
}

TEST(DeploymentNet, Names) {
  build::Builder b;
  b.fifo("db");
  Net net = with_nodes(3);
  net.nodes[0].stage = 0;
  net.nodes[1].kind = NodeKind::Gateway;
  net.nodes[1].label = "router";
  net.nodes[2].kind = NodeKind::Decision;
  EXPECT_EQ(net.name(b.program(), 0), "db");
  EXPECT_EQ(net.name(b.program(), 1), "router.route");
  EXPECT_EQ(net.name(b.program(), 2), "#2");
  deployment::reorder(net, {2, 0, 1});
  EXPECT_EQ(net.name(b.program(), 0), "#0");
  EXPECT_EQ(net.name(b.program(), 2), "router.route");
  EXPECT_EQ(support::internal_error([&] { (void)net.name(b.program(), 3); }),
            "internal error: entered unreachable code: a node outside the net");
}

// Nodes 0, 1, 2; edges between them with the walk's back flags, a reply and
// an exit; a flow, an instance, a hold span and a poster naming nodes.
Net ordered() {
  Net net = with_nodes(3);
  for (std::size_t i = 0; i < 3; ++i) net.nodes[i].label = std::to_string(i);
  net.edges = {Edge{At::client(), At::node(0), std::nullopt, false, false},
               Edge{At::node(0), At::node(1), std::nullopt, false, false},
               Edge{At::node(0), At::node(2), std::string("g"), true, true},
               Edge{At::node(2), At::node(1), std::nullopt, true, false},
               Edge{At::node(1), At::exit(), std::nullopt, false, false}};
  net.flows = {{1, 2}};
  net.notes = {deployment::FlowNote{{}, {2}, std::nullopt, std::nullopt, false}};
  net.instances = {Instance{"k", {0, 2}, {5}, 9, false}};
  net.holds = {HoldSpan{5, {Enclosure{5, 2}, Enclosure{5, 0}}}};
  net.cached = {5};
  return net;
}

TEST(DeploymentNet, ReorderRenumbersEverything) {
  Net net = ordered();
  deployment::reorder(net, {2, 0, 1});
  EXPECT_EQ(net_text::dump(net), R"net(arrivals ""
node 0 Fifo stage=none label="2" text="" note=none pools=[] work="" modes=[]
node 1 Fifo stage=none label="0" text="" note=none pools=[] work="" modes=[]
node 2 Fifo stage=none label="1" text="" note=none pools=[] work="" modes=[]
edge client->1 label=none
edge 1->2 label=none
edge 1->0 label="g" back reply
edge 0->2 label=none
edge 2->exit label=none
cached [5]
flow [2 0] terms=[] posters=[0] from=none to=none
instance "k" stations=[0 1] pools=[5] slot=9
hold pool=5 enclosed=[5@0 5@1]
)net");
}

TEST(DeploymentNet, UnchangedOrderKeepsTheWalksBackFlags) {
  Net net = ordered();
  net.edges[1].back = true;  // a flag a recomputation would clear
  const Net before = net;
  deployment::reorder(net, {0, 1, 2});
  EXPECT_EQ(net, before);
}

TEST(DeploymentNet, OrderThatIsNoPermutationIsAProgrammerError) {
  const char* want = "internal error: entered unreachable code: a node order that is not a permutation";
  for (const Nodes& order : {Nodes{0, 1}, Nodes{0, 1, 1}, Nodes{0, 1, 3}}) {
    Net net = ordered();
    EXPECT_EQ(support::internal_error([&] { deployment::reorder(net, order); }), want);
  }
}

TEST(DeploymentNet, KeepInstances) {
  Net net = with_nodes(3);
  net.instances = {Instance{"one station", {0}, {}, 9, false},
                   Instance{"one station, one pool", {1}, {4}, 9, false},
                   Instance{"pools only", {}, {4, 5}, 9, false},
                   Instance{"two stations", {1, 2}, {}, 9, false}};
  deployment::keep_instances(net);
  ASSERT_EQ(net.instances.size(), 2u);
  EXPECT_EQ(net.instances[0].name, "one station, one pool");
  EXPECT_EQ(net.instances[1].name, "two stations");
}

TEST(DeploymentNet, DecisionsFirst) {
  // A gateway already before its targets stays; a decision after its only
  // target moves just before it, or before the whole instance it belongs to.
  Net net = with_nodes(4);
  net.nodes[0].kind = NodeKind::Gateway;
  net.nodes[3].kind = NodeKind::Decision;
  net.edges = {Edge{At::node(0), At::node(1), std::nullopt, false, false},
               Edge{At::node(3), At::node(2), std::nullopt, true, false}};
  Net instanced = net;
  deployment::decisions_first(net);
  EXPECT_EQ(net.nodes[0].kind, NodeKind::Gateway);
  EXPECT_EQ(net.nodes[2].kind, NodeKind::Decision);
  EXPECT_EQ(net.edges[1], (Edge{At::node(2), At::node(3), std::nullopt, false, false}));

  instanced.instances = {Instance{"k", {1, 2}, {}, 9, false}};
  deployment::decisions_first(instanced);
  EXPECT_EQ(instanced.nodes[1].kind, NodeKind::Decision);
  EXPECT_EQ(instanced.instances[0].stations, (Nodes{2, 3}));
}

}  // namespace
