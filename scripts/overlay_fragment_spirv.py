#!/usr/bin/env python3
"""Writes the overlay's fragment program as SPIR-V words for a C++ array.

The program is the GLSL below, written out instruction by instruction (no
shader compiler is needed to rebuild it):

    #version 450 core
    layout(location = 0) out vec4 fColor;
    layout(set = 0, binding = 0) uniform sampler2D sTexture;
    layout(location = 0) in struct { vec4 Color; vec2 UV; } In;
    // The target stores sRGB: the colours, given as they are to appear, are
    // turned linear here so that the target's own encoding gives them back.
    layout(constant_id = 0) const bool kTargetSrgb = false;
    void main() {
        vec4 c = In.Color * texture(sTexture, In.UV.st);
        if (kTargetSrgb) {
            vec3 lo = c.rgb / 12.92;
            vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
            c.rgb = mix(hi, lo, lessThanEqual(c.rgb, vec3(0.04045)));
        }
        fColor = c;
    }

    overlay_fragment_spirv.py          the words, as src/GUI/ZelvixVulkanFragment.inc holds them
    overlay_fragment_spirv.py --check FILE
                                       exit 1 when FILE holds anything else
"""
import struct
import sys

# Opcodes and operand values used below (SPIR-V 1.0).
OpExtInstImport, OpExtInst, OpMemoryModel, OpEntryPoint, OpExecutionMode, OpCapability = 11, 12, 14, 15, 16, 17
OpTypeVoid, OpTypeBool, OpTypeInt, OpTypeFloat, OpTypeVector = 19, 20, 21, 22, 23
OpTypeImage, OpTypeSampledImage, OpTypeStruct, OpTypePointer, OpTypeFunction = 25, 27, 30, 32, 33
OpConstant, OpConstantComposite, OpSpecConstantFalse = 43, 44, 49
OpFunction, OpFunctionEnd, OpVariable, OpLoad, OpStore, OpAccessChain = 54, 56, 59, 61, 62, 65
OpDecorate, OpVectorShuffle, OpImageSampleImplicitLod = 71, 79, 87
OpFAdd, OpFMul, OpFDiv, OpSelect, OpFOrdLessThanEqual = 129, 133, 136, 169, 188
OpPhi, OpSelectionMerge, OpLabel, OpBranch, OpBranchConditional, OpReturn = 245, 247, 248, 249, 250, 253
CapabilityShader, AddressingLogical, MemoryGLSL450 = 1, 0, 1
ExecutionModelFragment, ExecutionModeOriginUpperLeft = 4, 7
StorageUniformConstant, StorageInput, StorageOutput = 0, 1, 3
DecorationSpecId, DecorationLocation, DecorationBinding, DecorationDescriptorSet = 1, 30, 33, 34
Dim2D, GLSLstd450Pow = 1, 26


def string_words(text):
    data = text.encode() + b"\0"
    data += b"\0" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


def float_word(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


class Module:
    def __init__(self):
        self.ids = {}
        self.code = []

    def id(self, name):
        if name not in self.ids:
            self.ids[name] = len(self.ids) + 1
        return self.ids[name]

    def op(self, opcode, *operands):
        words = []
        for o in operands:
            if isinstance(o, str):
                words.extend([self.id(o[1:])] if o.startswith("%") else string_words(o))
            elif isinstance(o, list):
                words.extend(o)
            else:
                words.append(o)
        self.code.append(((len(words) + 1) << 16) | opcode)
        self.code.extend(words)

    def words(self):
        return [0x07230203, 0x00010000, 0, len(self.ids) + 1, 0] + self.code


def fragment():
    m = Module()
    m.op(OpCapability, CapabilityShader)
    m.op(OpExtInstImport, "%glsl", "GLSL.std.450")
    m.op(OpMemoryModel, AddressingLogical, MemoryGLSL450)
    m.op(OpEntryPoint, ExecutionModelFragment, "%main", "main", "%fColor", "%In")
    m.op(OpExecutionMode, "%main", ExecutionModeOriginUpperLeft)
    m.op(OpDecorate, "%fColor", DecorationLocation, 0)
    m.op(OpDecorate, "%In", DecorationLocation, 0)
    m.op(OpDecorate, "%sTexture", DecorationDescriptorSet, 0)
    m.op(OpDecorate, "%sTexture", DecorationBinding, 0)
    m.op(OpDecorate, "%kTargetSrgb", DecorationSpecId, 0)

    m.op(OpTypeVoid, "%void")
    m.op(OpTypeFunction, "%fn", "%void")
    m.op(OpTypeFloat, "%float", 32)
    m.op(OpTypeVector, "%vec2", "%float", 2)
    m.op(OpTypeVector, "%vec3", "%float", 3)
    m.op(OpTypeVector, "%vec4", "%float", 4)
    m.op(OpTypeBool, "%bool")
    m.op(OpTypeVector, "%bvec3", "%bool", 3)
    m.op(OpTypeInt, "%int", 32, 1)
    m.op(OpTypePointer, "%out_vec4", StorageOutput, "%vec4")
    m.op(OpVariable, "%out_vec4", "%fColor", StorageOutput)
    m.op(OpTypeImage, "%image", "%float", Dim2D, 0, 0, 0, 1, 0)
    m.op(OpTypeSampledImage, "%sampled", "%image")
    m.op(OpTypePointer, "%uc_sampled", StorageUniformConstant, "%sampled")
    m.op(OpVariable, "%uc_sampled", "%sTexture", StorageUniformConstant)
    m.op(OpTypeStruct, "%in_struct", "%vec4", "%vec2")
    m.op(OpTypePointer, "%in_in_struct", StorageInput, "%in_struct")
    m.op(OpVariable, "%in_in_struct", "%In", StorageInput)
    m.op(OpTypePointer, "%in_vec4", StorageInput, "%vec4")
    m.op(OpTypePointer, "%in_vec2", StorageInput, "%vec2")
    m.op(OpConstant, "%int", "%int_0", 0)
    m.op(OpConstant, "%int", "%int_1", 1)
    m.op(OpSpecConstantFalse, "%bool", "%kTargetSrgb")
    for name, value in (("12_92", 12.92), ("0_055", 0.055), ("1_055", 1.055), ("2_4", 2.4), ("0_04045", 0.04045)):
        m.op(OpConstant, "%float", "%f_" + name, float_word(value))
        m.op(OpConstantComposite, "%vec3", "%v3_" + name, *(["%f_" + name] * 3))

    m.op(OpFunction, "%void", "%main", 0, "%fn")
    m.op(OpLabel, "%entry")
    m.op(OpAccessChain, "%in_vec4", "%color_ptr", "%In", "%int_0")
    m.op(OpLoad, "%vec4", "%color", "%color_ptr")
    m.op(OpAccessChain, "%in_vec2", "%uv_ptr", "%In", "%int_1")
    m.op(OpLoad, "%vec2", "%uv", "%uv_ptr")
    m.op(OpLoad, "%sampled", "%texture", "%sTexture")
    m.op(OpImageSampleImplicitLod, "%vec4", "%texel", "%texture", "%uv")
    m.op(OpFMul, "%vec4", "%c", "%color", "%texel")
    m.op(OpSelectionMerge, "%merge", 0)
    m.op(OpBranchConditional, "%kTargetSrgb", "%to_linear", "%merge")
    m.op(OpLabel, "%to_linear")
    m.op(OpVectorShuffle, "%vec3", "%rgb", "%c", "%c", 0, 1, 2)
    m.op(OpFDiv, "%vec3", "%lo", "%rgb", "%v3_12_92")
    m.op(OpFAdd, "%vec3", "%shifted", "%rgb", "%v3_0_055")
    m.op(OpFDiv, "%vec3", "%scaled", "%shifted", "%v3_1_055")
    m.op(OpExtInst, "%vec3", "%hi", "%glsl", GLSLstd450Pow, "%scaled", "%v3_2_4")
    m.op(OpFOrdLessThanEqual, "%bvec3", "%small", "%rgb", "%v3_0_04045")
    m.op(OpSelect, "%vec3", "%linear", "%small", "%lo", "%hi")
    m.op(OpVectorShuffle, "%vec4", "%c_linear", "%c", "%linear", 4, 5, 6, 3)
    m.op(OpBranch, "%merge")
    m.op(OpLabel, "%merge")
    m.op(OpPhi, "%vec4", "%result", "%c", "%entry", "%c_linear", "%to_linear")
    m.op(OpStore, "%fColor", "%result")
    m.op(OpReturn)
    m.op(OpFunctionEnd)
    return m.words()


def text(words):
    lines = ["// Generated by scripts/overlay_fragment_spirv.py from the GLSL in its header; do not edit."]
    for i in range(0, len(words), 8):
        lines.append("    " + ",".join("0x%08x" % w for w in words[i:i + 8]) + ",")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    out = text(fragment())
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            if f.read() != out:
                sys.stderr.write("%s differs from what overlay_fragment_spirv.py writes\n" % sys.argv[2])
                sys.exit(1)
    elif len(sys.argv) == 1:
        sys.stdout.write(out)
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
