#pragma once
// Small ONNX models written out as protobuf by hand, for the background
// tests: the graph's nodes, inputs and outputs, float32 tensors only.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::testing {

class Proto {
 public:
  Proto& number(int field, std::uint64_t value) {
    key(field, 0);
    varint(value);
    return *this;
  }
  Proto& text(int field, std::string_view bytes) {
    key(field, 2);
    varint(bytes.size());
    out_.append(bytes);
    return *this;
  }
  Proto& message(int field, const Proto& inner) { return text(field, inner.out_); }
  const std::string& bytes() const { return out_; }

 private:
  void key(int field, int wire) { varint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wire)); }
  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  std::string out_;
};

// ValueInfoProto of a float32 tensor of the given shape.
inline Proto float_tensor(std::string_view name, const std::vector<std::int64_t>& dims) {
  Proto shape;
  for (const std::int64_t dim : dims) shape.message(1, Proto().number(1, static_cast<std::uint64_t>(dim)));
  Proto tensor;
  tensor.number(1, 1).message(2, shape);  // elem_type FLOAT
  return Proto().text(1, name).message(2, Proto().message(1, tensor));
}

struct Node {
  std::string op;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> int_lists;
};

inline std::string onnx_model(const std::vector<Node>& nodes, const std::vector<Proto>& inputs,
                              const std::vector<Proto>& outputs) {
  Proto graph;
  for (const Node& node : nodes) {
    Proto n;
    for (const auto& input : node.inputs) n.text(1, input);
    for (const auto& output : node.outputs) n.text(2, output);
    n.text(4, node.op);
    for (const auto& [name, values] : node.int_lists) {
      Proto attribute;
      attribute.text(1, name);
      for (const std::int64_t value : values) attribute.number(8, static_cast<std::uint64_t>(value));
      attribute.number(20, 7);  // INTS
      n.message(5, attribute);
    }
    graph.message(1, n);
  }
  graph.text(2, "prueba");
  for (const Proto& input : inputs) graph.message(11, input);
  for (const Proto& output : outputs) graph.message(12, output);
  Proto model;
  model.number(1, 8);                                   // ir_version
  model.message(8, Proto().text(1, "").number(2, 13));  // opset 13 of the default domain
  model.message(7, graph);
  return model.bytes();
}

inline const std::vector<std::int64_t> kModelShape{1, 3, 1024, 1024};

// Two outputs: the input negated, then the input itself. The last one is
// the mask's logits.
inline std::string neg_identity_model() {
  return onnx_model({{"Neg", {"x"}, {"negado"}, {}}, {"Identity", {"x"}, {"igual"}, {}}},
                    {float_tensor("x", kModelShape)},
                    {float_tensor("negado", kModelShape), float_tensor("igual", kModelShape)});
}

// A quarter of the values a mask needs.
inline std::string max_pool_model() {
  return onnx_model({{"MaxPool", {"x"}, {"y"}, {{"kernel_shape", {2, 2}}, {"strides", {2, 2}}}}},
                    {float_tensor("x", kModelShape)}, {float_tensor("y", {1, 3, 512, 512})});
}

}  // namespace velko::testing
