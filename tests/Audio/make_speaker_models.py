"""Writes the tiny speaker-embedding models the audio tests load.

Every model takes "input" (float32, 1 x 80 x 100) unless its name says otherwise. Run by
/usr/bin/python3 with Debian's python3-onnx: make_speaker_models.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def frame_mean_model(outputs, output_name="embedding", bands=80, seed=1, weights=None, bias=None):
    # The mean log-mel value of each frame, then a fixed random projection (OpenCV reads Gemm
    # weights as outputs x inputs): the output depends on the input.
    rng = np.random.default_rng(seed)
    if weights is None:
        weights = rng.standard_normal((outputs, 100)).astype(np.float32) * 0.1
        bias = rng.standard_normal(outputs).astype(np.float32) * 0.01
    nodes = [
        helper.make_node("Reshape", ["input", "shape4"], ["image"]),
        helper.make_node("AveragePool", ["image"], ["pooled"], kernel_shape=[bands, 1]),
        helper.make_node("Flatten", ["pooled"], ["frames"], axis=1),
        helper.make_node("Gemm", ["frames", "weights", "bias"], [output_name], transB=1),
    ]
    initializers = [
        numpy_helper.from_array(np.array([1, 1, bands, 100], dtype=np.int64), "shape4"),
        numpy_helper.from_array(weights, "weights"),
        numpy_helper.from_array(bias, "bias"),
    ]
    return finish(nodes, initializers, bands, output_name, outputs)


def constant_model(values):
    # Ignores its input (zero weights): the output is `values` for every spectrogram.
    values = np.asarray(values, dtype=np.float32)
    return frame_mean_model(len(values), weights=np.zeros((len(values), 100), dtype=np.float32), bias=values)


def finish(nodes, initializers, bands, output_name, outputs):
    graph = helper.make_graph(
        nodes, "speaker_embedding",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, bands, 100])],
        [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, outputs])],
        initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    unit = np.zeros(192, dtype=np.float32)
    unit[0] = 1.0
    models = {
        "embedding192.onnx": frame_mean_model(192),
        "embedding100.onnx": frame_mean_model(100, seed=2),
        "embedding256.onnx": frame_mean_model(256, seed=3),
        "renamedOutput.onnx": frame_mean_model(192, output_name="features"),
        "otherInputShape.onnx": frame_mean_model(192, bands=40),
        "constantUnit.onnx": constant_model(unit),
    }
    for name, model in models.items():
        onnx.save(model, os.path.join(folder, name))
    with open(os.path.join(folder, "corrupt.onnx"), "wb") as corrupt:
        corrupt.write(b"\x08\x06\x12\x04not a model" + bytes(range(256)) * 4)


if __name__ == "__main__":
    main()
