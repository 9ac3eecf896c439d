#pragma once

#include <boost/json/value.hpp>

#include "platform/view/node.hpp"

// The JSON form of a view tree, for `--format json`, tests and other clients.
// Shape (stable; members appear only when they apply):
//   {"type": "vstack", "alignment": "leading", "spacing": 1,
//    "modifiers": [{"font": "headline"}, {"foregroundColor": "white"},
//                  {"frame": {"maxWidth": "infinity", "alignment": "leading"}}],
//    "children": [ ... ]}
//   text:   {"type":"text","key":"widget_enabled","arguments":["5,000"]}
//           {"type":"text","verbatim":"Home"}  {"type":"text","timer":"2026-...Z"}
//   image:  {"type":"image","symbol":"timer"}
//   label:  {"type":"label","symbol":"shield.fill","title":{...}}
//   button: {"type":"button","action":{"name":"...","parameters":{...}},"role":"none",
//            "label":{...}}
//   shape:  {"type":"shape","shape":"rectangle","fill":{"color":"red","gradient":true}}
//   colours: a name ("red") or {"red":0.27,"green":0.5,"blue":0.81,"opacity":1}
// Dates are ISO 8601 UTC with milliseconds; an infinite length is "infinity".
namespace quib::platform::view {

boost::json::value toJson(const Node& node);
boost::json::value toJson(const Color& color);

}  // namespace quib::platform::view
