// Arbitrary text as a shaderexp expression: parsed into the fixed postfix form and evaluated, with and
// without a table to look up. The result is always a finite number.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "framework/Hunk.h"
#include "renderer/assets/shade/tr_shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    static shaderTable_t* table = [] {
        Com_InitHunkMemory();
        R_Register();
        static float values[] = {1.0f, -2.0f, 3.5f};
        static shaderTable_t t = {};
        std::snprintf(t.name, sizeof(t.name), "%s", "tab");
        t.values = values;
        t.numValues = 3;
        shaderScripts.tables[0] = &t;
        shaderScripts.numTables = 1;
        shaderScripts.tableHashTable[R_HashShaderName("tab", SHADER_HASH_SIZE)] = &t;
        return &t;
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    table->clamp = size & 1;
    table->snap = size & 2;
    expressionInputs.time = static_cast<float>(size);
    const char* cursor = text.c_str();
    while (cursor && *cursor) {
        const char* before = cursor;
        expression_t exp = {};
        R_ParseExpression(&cursor, exp);
        FuzzSupport::Check(exp.numOps >= 0 && exp.numOps <= MAX_EXPRESSION_OPS);
        FuzzSupport::Check(std::isfinite(R_EvalExpression(exp, 0.0f)));
        // Every call consumes at least its "," or its line.
        if (cursor == before) break;
    }
    return 0;
}
