#!/usr/bin/python3
"""Writes tiny stand-ins of the three face models for the face-swap tests.

buffalo_l.onnx      1x3x112x112 image -> 1x3 embedding: the picture's mean B, G, R.
inswapper_128.onnx  "target_face" 1x3x128x128 and "source_embedding" 1x3 -> "output": a 128x128
                    face filled with the embedding's colour.
gfpgan_v1.3.onnx    "input" 1x3xHxW -> "output" 1x3x(H/2)x(W/2): the frame inverted (255 - v),
                    at half size.
inswapper_broken.onnx  a swapper that loads but cannot run on a 1x3 embedding.

usage: make_face_models.py FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def image(name, h, w):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 3, h, w])


def main(folder):
    os.makedirs(folder, exist_ok=True)

    save(helper.make_graph(
        [helper.make_node("GlobalAveragePool", ["input.1"], ["pooled"]),
         helper.make_node("Flatten", ["pooled"], ["embedding"], axis=1)],
        "buffalo", [image("input.1", 112, 112)],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 3])]),
        os.path.join(folder, "buffalo_l.onnx"))

    shape = numpy_helper.from_array(np.array([1, 3, 1, 1], dtype=np.int64), "shape")
    zero = numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")
    save(helper.make_graph(
        [helper.make_node("Mul", ["target_face", "zero"], ["blank"]),
         helper.make_node("Reshape", ["source_embedding", "shape"], ["colour"]),
         helper.make_node("Add", ["blank", "colour"], ["output"])],
        "inswapper", [image("target_face", 128, 128),
                      helper.make_tensor_value_info("source_embedding", TensorProto.FLOAT, [1, 3])],
        [image("output", 128, 128)], [shape, zero]),
        os.path.join(folder, "inswapper_128.onnx"))

    # Its embedding weights expect 5 values where the first model gives 3: it loads, but
    # every prediction fails.
    weights = numpy_helper.from_array(np.ones((5, 3), dtype=np.float32), "weights")
    save(helper.make_graph(
        [helper.make_node("MatMul", ["source_embedding", "weights"], ["mixed"]),
         helper.make_node("Reshape", ["mixed", "shape"], ["colour"]),
         helper.make_node("Mul", ["target_face", "zero"], ["blank"]),
         helper.make_node("Add", ["blank", "colour"], ["output"])],
        "broken", [image("target_face", 128, 128),
                   helper.make_tensor_value_info("source_embedding", TensorProto.FLOAT, [1, "n"])],
        [image("output", 128, 128)], [weights, shape, zero]),
        os.path.join(folder, "inswapper_broken.onnx"))

    top = numpy_helper.from_array(np.array([255.0], dtype=np.float32), "top")
    save(helper.make_graph(
        [helper.make_node("AveragePool", ["input"], ["half"], kernel_shape=[2, 2], strides=[2, 2]),
         helper.make_node("Sub", ["top", "half"], ["output"])],
        "gfpgan", [image("input", "H", "W")], [image("output", "h", "w")], [top]),
        os.path.join(folder, "gfpgan_v1.3.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
