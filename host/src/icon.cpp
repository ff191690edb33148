#include "icon.hpp"

// VEMRA_ICON names the generated .ico file; the build recompiles this file
// whenever that file changes.
asm(R"(
    .pushsection .rodata
    .globl vemra_icon
    .hidden vemra_icon
    .balign 16
vemra_icon:
    .incbin ")" VEMRA_ICON R"("
vemra_icon_end:
    .globl vemra_icon_size
    .hidden vemra_icon_size
    .balign 8
vemra_icon_size:
    .quad vemra_icon_end - vemra_icon
    .popsection
)");

extern "C" {
extern const char vemra_icon[];
extern const unsigned long long vemra_icon_size;
}

namespace vemra {

std::string_view icon() { return {vemra_icon, static_cast<std::size_t>(vemra_icon_size)}; }

}  // namespace vemra
