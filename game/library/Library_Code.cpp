// The game's scripts library, system singleton and room creation code: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"
#include "library/Library.h"

// Pairs each compiled easing function with the name it is known by: the registrar, the
// constructor, the table builder, the dispatcher, the thirty curves, then the thirteen struct
// methods. Each name is the same text that the function's GS_SCRIPT definition carries as its
// second argument, so renaming one means renaming the other, or the two disagree about what the
// function is called.
GameCodeList GameLibrary_CodeList() {
  // Being static, the table is built once and lives until the program ends, so a list that refers
  // to it stays valid after the return. The rows stand in code-index order, and a row inserted in
  // the middle shifts the index of each row below it. For the methods the name and the C++
  // identifier differ, since @ is not a standard identifier character: the @669@ row is next, the
  // @1889@ row is _SetupLast.
  static const NativeCodeEntry kEntries[] = {
      // DataType_Easing
      NativeCode_Script("csl_GlobalScript_DataType_Easing", csl_GlobalScript_DataType_Easing),
      NativeCode_Script("csl_Script_Easing", csl_Script_Easing),
      NativeCode_Script("csl_Script__MakeEaseArray", csl_Script__MakeEaseArray),
      NativeCode_Script("csl_Script__EaseFunc", csl_Script__EaseFunc),
      NativeCode_Script("csl_Script__Ease_InSine", csl_Script__Ease_InSine),
      NativeCode_Script("csl_Script__Ease_OutSine", csl_Script__Ease_OutSine),
      NativeCode_Script("csl_Script__Ease_InOutSine", csl_Script__Ease_InOutSine),
      NativeCode_Script("csl_Script__Ease_InCubic", csl_Script__Ease_InCubic),
      NativeCode_Script("csl_Script__Ease_OutCubic", csl_Script__Ease_OutCubic),
      NativeCode_Script("csl_Script__Ease_InOutCubic", csl_Script__Ease_InOutCubic),
      NativeCode_Script("csl_Script__Ease_InQuad", csl_Script__Ease_InQuad),
      NativeCode_Script("csl_Script__Ease_OutQuad", csl_Script__Ease_OutQuad),
      NativeCode_Script("csl_Script__Ease_InOutQuad", csl_Script__Ease_InOutQuad),
      NativeCode_Script("csl_Script__Ease_InQuart", csl_Script__Ease_InQuart),
      NativeCode_Script("csl_Script__Ease_OutQuart", csl_Script__Ease_OutQuart),
      NativeCode_Script("csl_Script__Ease_InOutQuart", csl_Script__Ease_InOutQuart),
      NativeCode_Script("csl_Script__Ease_InQuint", csl_Script__Ease_InQuint),
      NativeCode_Script("csl_Script__Ease_OutQuint", csl_Script__Ease_OutQuint),
      NativeCode_Script("csl_Script__Ease_InOutQuint", csl_Script__Ease_InOutQuint),
      NativeCode_Script("csl_Script__Ease_InExpo", csl_Script__Ease_InExpo),
      NativeCode_Script("csl_Script__Ease_OutExpo", csl_Script__Ease_OutExpo),
      NativeCode_Script("csl_Script__Ease_InOutExpo", csl_Script__Ease_InOutExpo),
      NativeCode_Script("csl_Script__Ease_InCirc", csl_Script__Ease_InCirc),
      NativeCode_Script("csl_Script__Ease_OutCirc", csl_Script__Ease_OutCirc),
      NativeCode_Script("csl_Script__Ease_InOutCirc", csl_Script__Ease_InOutCirc),
      NativeCode_Script("csl_Script__Ease_InBack", csl_Script__Ease_InBack),
      NativeCode_Script("csl_Script__Ease_OutBack", csl_Script__Ease_OutBack),
      NativeCode_Script("csl_Script__Ease_InOutBack", csl_Script__Ease_InOutBack),
      NativeCode_Script("csl_Script__Ease_InElastic", csl_Script__Ease_InElastic),
      NativeCode_Script("csl_Script__Ease_OutElastic", csl_Script__Ease_OutElastic),
      NativeCode_Script("csl_Script__Ease_InOutElastic", csl_Script__Ease_InOutElastic),
      NativeCode_Script("csl_Script__Ease_InBounce", csl_Script__Ease_InBounce),
      NativeCode_Script("csl_Script__Ease_OutBounce", csl_Script__Ease_OutBounce),
      NativeCode_Script("csl_Script__Ease_InOutBounce", csl_Script__Ease_InOutBounce),
      NativeCode_Script("csl_Script_anon@669@Easing_DataType_Easing", csl_Script_anon_Easing_next),
      NativeCode_Script("csl_Script_anon@825@Easing_DataType_Easing", csl_Script_anon_Easing_prev),
      NativeCode_Script("csl_Script_anon@970@Easing_DataType_Easing", csl_Script_anon_Easing_reset),
      NativeCode_Script("csl_Script_anon@1052@Easing_DataType_Easing", csl_Script_anon_Easing_last),
      NativeCode_Script("csl_Script_anon@1167@Easing_DataType_Easing", csl_Script_anon_Easing_is_last),
      NativeCode_Script("csl_Script_anon@1211@Easing_DataType_Easing", csl_Script_anon_Easing_is_first),
      NativeCode_Script("csl_Script_anon@1309@Easing_DataType_Easing", csl_Script_anon_Easing_get_value),
      NativeCode_Script("csl_Script_anon@1360@Easing_DataType_Easing", csl_Script_anon_Easing_set_index),
      NativeCode_Script("csl_Script_anon@1507@Easing_DataType_Easing", csl_Script_anon_Easing__Init),
      NativeCode_Script("csl_Script_anon@1609@Easing_DataType_Easing", csl_Script_anon_Easing__SetupMin),
      NativeCode_Script("csl_Script_anon@1694@Easing_DataType_Easing", csl_Script_anon_Easing__SetupMax),
      NativeCode_Script("csl_Script_anon@1799@Easing_DataType_Easing", csl_Script_anon_Easing__SetupStart),
      NativeCode_Script("csl_Script_anon@1889@Easing_DataType_Easing", csl_Script_anon_Easing__SetupLast),
  };
  // The array is passed without a separate count, so adding a row needs no second edit here.
  return GameCode_List(kEntries);
}

// Lists the registrars, the functions that bind a script file's names into the runtime. The one
// entry binds the Easing constructor, the table builder, the dispatcher and the curves, so script
// code can reach those by name once it has run.
const std::vector<PFUNC_Script>& Library_Registrars() {
  // Filled on the first call and reused afterwards; C++ makes that first initialisation happen
  // once even when threads race to it.
  static const std::vector<PFUNC_Script> s_registrars = {
      csl_GlobalScript_DataType_Easing,
  };
  // The reference stays good for the rest of the program, and const keeps callers from adding
  // entries.
  return s_registrars;
}
