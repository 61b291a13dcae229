/*
 * Holds one built-in document as JSON text and offers it in two forms: the raw text, and prose
 * built from it. Both come from the same constant, so a change to the text reaches both. text
 * gives a view without its first line break, and prose sends that view through the file reader and
 * then through Prose::of. No state is kept between calls.
 */
#include "app/settings/sample.hpp"

#include "core/file.hpp"

namespace quenna_app::settings::sample {
namespace {

// A tree of pieces whose ids are all different. Each alt node has an entry in "configuration" that
// pairs its id with the id of one of its own children, so renaming or removing a child means
// checking that entry too. Choices can nest: a3 is paired with a3v2, a seq that holds a4, which
// has its own entry. Where an alt has "labels", there are as many as children. The pieces carry
// their own spaces and commas: t1 ends in a space, while t2 opens with a comma.
constexpr std::string_view kText = R"json(
{
  "format": "quenna",
  "version": 1,
  "structure": {
    "type": "seq",
    "id": "root",
    "children": [
      {
        "type": "text",
        "id": "t1",
        "content": "The harbour lamps came on one by one, "
      },
      {
        "type": "alt",
        "id": "a1",
        "children": [
          {
            "type": "text",
            "id": "a1v1",
            "content": "as if someone walked the quay with a taper"
          },
          {
            "type": "text",
            "id": "a1v2",
            "content": "small coins dropped into the dusk"
          }
        ],
        "labels": [
          "taper",
          "coins"
        ],
        "name": "Lamps"
      },
      {
        "type": "text",
        "id": "t2",
        "content": ", and Mara stood at the end of the pier. "
      },
      {
        "type": "alt",
        "id": "a2",
        "children": [
          {
            "type": "text",
            "id": "a2v1",
            "content": "The ferry was late."
          },
          {
            "type": "text",
            "id": "a2v2",
            "content": "The ferry would not come tonight."
          },
          {
            "type": "text",
            "id": "a2v3",
            "content": "Nothing moved on the water but gulls."
          }
        ],
        "name": "The ferry"
      },
      {
        "type": "text",
        "id": "t3",
        "content": " She had written the letter three times."
      },
      {
        "type": "marker",
        "id": "m1",
        "kind": "break"
      },
      {
        "type": "marker",
        "id": "m2",
        "kind": "break"
      },
      {
        "type": "text",
        "id": "t4",
        "content": "Behind her, the evening: "
      },
      {
        "type": "alt",
        "id": "a3",
        "children": [
          {
            "type": "text",
            "id": "a3v1",
            "content": "shutters, a dog, a laugh in the kitchen."
          },
          {
            "type": "seq",
            "id": "a3v2",
            "children": [
              {
                "type": "text",
                "id": "t5",
                "content": "a bell from the chapel, "
              },
              {
                "type": "alt",
                "id": "a4",
                "children": [
                  {
                    "type": "text",
                    "id": "a4v1",
                    "content": "slow and patient"
                  },
                  {
                    "type": "text",
                    "id": "a4v2",
                    "content": "cracked and stubborn"
                  }
                ]
              },
              {
                "type": "text",
                "id": "t6",
                "content": ", and the sea on the stones."
              }
            ]
          }
        ],
        "name": "Evening"
      },
      {
        "type": "text",
        "id": "t7",
        "content": " She held the letter up into the wind."
      },
      {
        "type": "marker",
        "id": "m3",
        "kind": "break"
      },
      {
        "type": "marker",
        "id": "m4",
        "kind": "break"
      },
      {
        "type": "alt",
        "id": "a5",
        "children": [
          {
            "type": "text",
            "id": "a5v1",
            "content": "She would post it. Or not."
          },
          {
            "type": "seq",
            "id": "a5v2",
            "children": [
              {
                "type": "text",
                "id": "t8",
                "content": "The wind kept it."
              },
              {
                "type": "marker",
                "id": "m5",
                "kind": "break"
              },
              {
                "type": "text",
                "id": "t9",
                "content": "She folded it and walked home."
              }
            ]
          }
        ],
        "labels": [
          "undecided",
          "home"
        ],
        "name": "The letter"
      }
    ]
  },
  "configuration": {
    "a1": "a1v1",
    "a2": "a2v1",
    "a3": "a3v2",
    "a4": "a4v1",
    "a5": "a5v2"
  }
})json";

}  // namespace

// The raw string opens with a line break so that the text reads as written.
std::string_view text() { return kText.substr(1); }

// Reads the text anew on each call and hands out a separate object, so a caller that needs it
// often should keep the pointer. The object is const, and its holders share ownership of it.
std::shared_ptr<const quenna_canvas::reading::Prose> prose() {
  auto read = quenna::file::read(text());
  // An edit to the constant that the reader refuses shows up here, at run time, as a null pointer
  // and not as a compile error; the reader's reason is dropped, and callers have to test for null.
  if (!read) return nullptr;
  // Reached only after a successful read, since read->document may be used only when read holds a
  // value.
  return std::make_shared<const quenna_canvas::reading::Prose>(
      quenna_canvas::reading::Prose::of(read->document));
}

}  // namespace quenna_app::settings::sample
