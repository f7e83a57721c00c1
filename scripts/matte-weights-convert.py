#!/usr/bin/python3
"""Turns the ISNet graph of the background-removal data package into the two graphs Kelvane runs.

OpenCV 4.6 cannot read 16-bit float initialisers, so every weight becomes a 32-bit float and the
casts between the two widths are bypassed. Only the main output is kept (the side outputs and the
nodes that feed nothing else are dropped). The second graph works at 768 x 768: the fixed target
sizes of the graph's resize nodes are scaled by 3/4.

Usage: matte-weights-convert.py SOURCE.onnx OUT-1024.onnx OUT-768.onnx
"""
import sys

import numpy
import onnx
from onnx import TensorProto, helper, numpy_helper

SOURCE_SIZE = 1024


def to_float32(model):
    graph = model.graph
    for index, tensor in enumerate(graph.initializer):
        if tensor.data_type == TensorProto.FLOAT16:
            values = numpy_helper.to_array(tensor).astype(numpy.float32)
            graph.initializer[index].CopyFrom(numpy_helper.from_array(values, tensor.name))
    # A cast between the widths is the identity once everything is 32-bit: consumers read the
    # cast's input instead.
    renamed = {}
    kept = []
    for node in graph.node:
        if node.op_type == "Cast":
            target = helper.get_attribute_value(node.attribute[0])
            if target in (TensorProto.FLOAT16, TensorProto.FLOAT):
                source = node.input[0]
                renamed[node.output[0]] = renamed.get(source, source)
                continue
        kept.append(node)
    # A graph output that was a cast's result is now written by the node that fed the cast.
    outputs = {o.name for o in graph.output}
    for cast_output in [name for name in renamed if name in outputs]:
        source = renamed.pop(cast_output)
        for other, target in renamed.items():
            if target == source:
                renamed[other] = cast_output
        renamed[source] = cast_output
        for node in kept:
            for i, name in enumerate(node.output):
                if name == source:
                    node.output[i] = cast_output
    for node in kept:
        for i, name in enumerate(node.input):
            if name in renamed:
                node.input[i] = renamed[name]
    del graph.node[:]
    graph.node.extend(kept)


def keep_main_output(model):
    graph = model.graph
    main = graph.output[0]
    del graph.output[:]
    graph.output.extend([main])
    producer = {out: node for node in graph.node for out in node.output}
    needed = set()
    stack = [main.name]
    while stack:
        name = stack.pop()
        node = producer.get(name)
        if node is None or id(node) in needed:
            continue
        needed.add(id(node))
        stack.extend(i for i in node.input if i)
    kept = [node for node in graph.node if id(node) in needed]
    used = {i for node in kept for i in node.input}
    weights = [t for t in graph.initializer if t.name in used]
    del graph.node[:]
    graph.node.extend(kept)
    del graph.initializer[:]
    graph.initializer.extend(weights)
    del graph.value_info[:]


def resize_size_constants(model):
    """The constant nodes that hold the spatial target size [h, w] of a resize."""
    graph = model.graph
    producer = {out: node for node in graph.node for out in node.output}
    found = []
    for node in graph.node:
        if node.op_type != "Resize" or len(node.input) < 4 or not node.input[3]:
            continue
        concat = producer.get(node.input[3])
        if concat is None or concat.op_type != "Concat":
            raise SystemExit("a resize without a concatenated size; the graph is not the expected one")
        for name in concat.input:
            source = producer.get(name)
            if source is not None and source.op_type == "Constant":
                value = numpy_helper.to_array(source.attribute[0].t)
                if value.shape == (2,):
                    found.append(source)
    return found


def scaled(model, size):
    copy = onnx.ModelProto()
    copy.CopyFrom(model)
    for node in resize_size_constants(copy):
        value = numpy_helper.to_array(node.attribute[0].t)
        if any(v * size % SOURCE_SIZE for v in value):
            raise SystemExit(f"resize size {value} does not scale to {size}")
        new = (value * size // SOURCE_SIZE).astype(value.dtype)
        node.attribute[0].t.CopyFrom(numpy_helper.from_array(new))
    for value_info in list(copy.graph.input) + list(copy.graph.output):
        dims = value_info.type.tensor_type.shape.dim
        for dim in dims[2:]:
            dim.dim_value = size
    return copy


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    source, out_full, out_small = sys.argv[1:]
    model = onnx.load(source)
    dims = [d.dim_value for d in model.graph.input[0].type.tensor_type.shape.dim]
    if dims != [1, 3, SOURCE_SIZE, SOURCE_SIZE]:
        raise SystemExit(f"unexpected input shape {dims}")
    to_float32(model)
    keep_main_output(model)
    if len(resize_size_constants(model)) == 0:
        raise SystemExit("no resize sizes found; the graph is not the expected one")
    onnx.checker.check_model(model)
    onnx.save(model, out_full)
    small = scaled(model, 768)
    onnx.checker.check_model(small)
    onnx.save(small, out_small)


if __name__ == "__main__":
    main()
