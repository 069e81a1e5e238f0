/*
 * Builds the opening of an HTML page as one string: the head with its inline stylesheet, then the
 * start of the body up to the brand line. It keeps no state between calls, so a page is this
 * string, the caller's own content and then kPageFoot.
 */
#include "page_frame.h"

#include "report_page.h"

namespace vexal::server {

namespace {

// Colours are variables on :root, and the dark block resets only those, so a rule that uses var()
// follows both schemes. It must stay after the light block: both selectors weigh the same, and the
// later one wins.
constexpr std::string_view kSharedStyle = R"css(
:root{color-scheme:light dark;--bg:#f5f6f8;--fg:#1b1f24;--muted:#5b6570;--card:#fff;--line:#d9dee4;--ok:#137a3a;--bad:#b42318;--accent:#1a4fc0;--problem:#b42318;--problem-bg:#fdeceb;--warning:#8f5200;--warning-bg:#fdf3e1;--info:#2a6585;--info-bg:#e9f2f7;--ok-bg:#e8f5ed;--seg-home:#e6f2e8;--seg-provider:#e5ecfa;--seg-transit:#efeaf7;--seg-destination:#fbefe1}
@media (prefers-color-scheme:dark){:root{--bg:#101317;--fg:#e6e9ed;--muted:#9aa4ae;--card:#181d23;--line:#2b323a;--ok:#5ad68a;--bad:#ff8a80;--accent:#8fb0ff;--problem:#ff8a80;--problem-bg:#3a1f1e;--warning:#f2b55c;--warning-bg:#362a17;--info:#82c3e6;--info-bg:#172c38;--ok-bg:#17301f;--seg-home:#1b2a20;--seg-provider:#1b2436;--seg-transit:#272035;--seg-destination:#33271a}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:1000px;margin:0 auto;padding:32px 20px 48px}
.brand{margin:0;color:var(--accent);font-weight:700;letter-spacing:.02em}
h1{margin:4px 0 16px;font-size:28px}
h2{margin:0 0 10px;font-size:20px;overflow-wrap:anywhere}
h3{margin:18px 0 8px;font-size:13px;color:var(--muted);text-transform:uppercase;letter-spacing:.05em}
section{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:18px 20px;margin:0 0 18px;overflow-x:auto}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{text-align:left;padding:6px 10px;border-bottom:1px solid var(--line);vertical-align:top}
thead th{color:var(--muted);font-weight:600;font-size:13px;white-space:nowrap}
.muted{color:var(--muted)}.wrap{overflow-wrap:anywhere}
code{font-family:ui-monospace,SFMono-Regular,Consolas,monospace;font-size:.92em}
a{color:var(--accent)}
.legend{display:flex;flex-wrap:wrap;gap:4px 14px;margin:0 0 12px;color:var(--muted);font-size:13px}
.key{display:inline-block;width:12px;height:12px;border-radius:3px;margin-right:5px;vertical-align:-1px;border:1px solid var(--line)}
.chart{display:block;margin:4px 0;font-size:12.5px}
.chart text{fill:var(--fg)}
.chart .axis text{fill:var(--muted);font-size:11px}
.plot path{fill:none;vector-effect:non-scaling-stroke}.plot .grid{stroke:var(--line)}
@media (max-width:520px){main{padding:20px 10px 32px}section{padding:14px 12px}h1{font-size:24px}}
)css";

}  // namespace

std::string pageHead(std::string_view title, std::string_view pageStyle) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  // The title is text, not markup: unescaped, one holding "</title>" would end the element early.
  out += htmlEscape(title);
  out += "</title>\n<style>";
  out += kSharedStyle;
  // Goes in unescaped, so it must be plain CSS without "</style". Coming last, it wins over shared
  // rules of equal weight, even those in media queries: h1{font-size:30px} here replaces both the
  // 28px and the narrow screen's 24px.
  out += pageStyle;
  // body and main stay open here; kPageFoot closes them.
  out += "</style>\n</head>\n<body>\n<main>\n<p class=\"brand\">vexal//monitor</p>\n";
  return out;
}

}  // namespace vexal::server
