#pragma once
// The report page's style sheet, inlined into every page: light, printable,
// and readable with the system fonts of macOS, Windows and Linux (CJK
// included).

namespace quorvel {

inline constexpr const char* kReportStyle = R"css(
body{margin:0 auto;max-width:1100px;padding:24px;color:#1c1c1e;background:#fff;
font:14px/1.5 -apple-system,"PingFang TC","Noto Sans CJK TC","Microsoft JhengHei","Segoe UI",sans-serif}
h1{font-size:26px;margin:0 0 8px}
h2{font-size:19px;margin:28px 0 10px;padding-bottom:4px;border-bottom:1px solid #d1d1d6}
h3{font-size:15px;margin:16px 0 8px}
code{font:12px/1.4 Menlo,Consolas,"DejaVu Sans Mono",monospace;overflow-wrap:anywhere}
a{color:#0a58ca;text-decoration:none}
table{border-collapse:collapse}
.facts th{text-align:left;font-weight:600;color:#636366;padding:2px 18px 2px 0;vertical-align:top;white-space:nowrap}
.facts td{padding:2px 0}
.list{width:100%}
.list th,.list td{text-align:left;padding:5px 8px;border-bottom:1px solid #e5e5ea;vertical-align:top}
.list th{background:#f2f2f7;font-weight:600}
.result{display:inline-block;font-weight:700;font-size:18px;padding:4px 14px;border-radius:8px;margin-bottom:12px}
.result.small{font-size:13px;padding:1px 8px;margin:0 0 0 8px;vertical-align:middle}
.ok{color:#1e7d32}.bad{color:#c62828}.stop{color:#a15c00}
.result.ok{background:#e3f5e6}.result.bad{background:#fdecea}.result.stop{background:#fff3e0}
.problems{border:2px solid #c62828;border-radius:10px;padding:4px 16px 12px;background:#fffafa}
.problems h2{color:#c62828;border-bottom-color:#f3c2c2}
.serial{font-weight:400;color:#636366;font-size:.8em}
.sheet{display:grid;grid-template-columns:repeat(auto-fill,160px);gap:10px}
.tile{margin:0;width:160px}
.pic{width:160px;height:160px;display:flex;align-items:center;justify-content:center;background:#f2f2f7;border-radius:6px;overflow:hidden}
.pic img{max-width:160px;max-height:160px;display:block}
.pic.plain{color:#8e8e93;font-weight:600}
figcaption{font-size:11px;color:#3a3a3c;margin-top:3px;overflow-wrap:anywhere;line-height:1.3}
footer{margin-top:32px;color:#8e8e93;font-size:12px}
@media print{.sheet{gap:6px}.problems{break-inside:avoid}}
)css";

}  // namespace quorvel
