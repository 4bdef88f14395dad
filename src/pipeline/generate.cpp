#include "pipeline/generate.hpp"

namespace trellisan {

Result<GenerateOutcome> run_generate(GenerateArgs args) {
    if (!args.fxt) return Error("FXT template file is required. Specify with --fxt or in config file.");
    if (!args.output) return Error("Output directory is required. Specify with --output or in config file.");
    // Rendering captures lands with the flow engine and the output backends.
    return Error("The 'generate' command is not available in this build.");
}

}  // namespace trellisan
