# Builds every file under assets/ (and the TOML tables under data/) into a library with
# .incbin, and defines one std::string_view per file, named after it
# ("base.css" -> trellisan::assets::base_css, "protocol_knowledge.toml" -> protocol_knowledge_toml).
function(trellisan_embed_assets target)
  file(GLOB assets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*.css ${PROJECT_SOURCE_DIR}/assets/*.js
       ${PROJECT_SOURCE_DIR}/assets/*.html ${PROJECT_SOURCE_DIR}/data/*.toml)
  list(SORT assets)
  set(asm "/* Generated: embedded page assets. */\n.section .rodata\n")
  set(cpp "// Generated: the embedded page assets.\n#include \"backend/page_assets.hpp\"\n\n#include <cstddef>\n\n")
  set(defs "")
  set(table "")
  set(i 0)
  foreach(path ${assets})
    get_filename_component(name ${path} NAME)
    string(MAKE_C_IDENTIFIER "${name}" var)
    string(APPEND asm ".global trellisan_asset_${i}_start\n.global trellisan_asset_${i}_end\n"
                      "trellisan_asset_${i}_start:\n.incbin \"${path}\"\ntrellisan_asset_${i}_end:\n")
    string(APPEND cpp "extern \"C\" const char trellisan_asset_${i}_start[];\n"
                      "extern \"C\" const char trellisan_asset_${i}_end[];\n")
    string(APPEND defs "const std::string_view ${var}{trellisan_asset_${i}_start,\n"
                       "    static_cast<std::size_t>(trellisan_asset_${i}_end - trellisan_asset_${i}_start)};\n")
    string(APPEND table "    {\"${name}\", ${var}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND cpp "\nnamespace trellisan::assets {\n\n${defs}\nstatic const EmbeddedAsset kAllAssets[] = {\n${table}};\n"
                    "const std::span<const EmbeddedAsset> all_assets{kAllAssets};\n\n}  // namespace trellisan::assets\n")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/assets_embedded.S CONTENT "${asm}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/assets_embedded.cpp CONTENT "${cpp}")
  set_source_files_properties(${PROJECT_BINARY_DIR}/assets_embedded.S PROPERTIES OBJECT_DEPENDS "${assets}")
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/assets_embedded.S ${PROJECT_BINARY_DIR}/assets_embedded.cpp)
endfunction()
