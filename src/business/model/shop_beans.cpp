/*
 * Converts the shop and coin-package records to and from JSON. nlohmann::json finds these
 * functions by argument-dependent lookup, so get<T>() and HttpResult<T> use them without any
 * registration. Each reader insists on an object and then fills the given record key by key, while
 * the writers emit every field they list, defaults included. A key is spelled once in the writer
 * and once in the reader, so both must change together.
 */
#include "business/model/shop_beans.h"

#include "business/network/http_result.h"

namespace oru {

using json = nlohmann::json;
using http_json::Read;

void to_json(json& j, const ProductBean& v) {
    j = {{"id", v.id},
         {"name", v.name},
         {"desc", v.desc},
         {"icon", v.icon},
         {"coin_num", v.coinNum},
         {"extra_give", v.extraGive},
         {"price", v.price},
         {"rebate_price", v.rebatePrice}};
}

void from_json(const json& j, ProductBean& v) {
    // Without this check an array or a number would pass as a record full of defaults, because
    // find() on a non-object finds nothing and each Read would then be skipped.
    http_json::RequireObject(j);
    Read(j, "id", v.id);
    Read(j, "name", v.name);
    Read(j, "desc", v.desc);
    Read(j, "icon", v.icon);
    Read(j, "coin_num", v.coinNum);
    Read(j, "extra_give", v.extraGive);
    // Numbers are converted by a plain cast, so a JSON 9.9 arrives as 9, while the text "9"
    // throws.
    Read(j, "price", v.price);
    Read(j, "rebate_price", v.rebatePrice);
}

void to_json(json& j, const PropsBean& v) {
    j = {{"product_id", v.productId},
         {"product_name", v.productName},
         {"product_desc", v.productDesc},
         {"product_images", v.productImages},
         {"product_thumbnail", v.productThumbnail},
         {"category_name", v.categoryName},
         {"product_extra", v.productExtra},
         {"category_id", v.categoryId},
         {"product_duration", v.productDuration},
         {"status", v.status},
         {"pay_type", v.payType},
         {"price", v.price}};
}

void from_json(const json& j, PropsBean& v) {
    http_json::RequireObject(j);
    Read(j, "product_id", v.productId);
    Read(j, "product_name", v.productName);
    Read(j, "product_desc", v.productDesc);
    Read(j, "product_images", v.productImages);
    Read(j, "product_thumbnail", v.productThumbnail);
    Read(j, "category_name", v.categoryName);
    Read(j, "product_extra", v.productExtra);
    Read(j, "category_id", v.categoryId);
    Read(j, "product_duration", v.productDuration);
    Read(j, "status", v.status);
    Read(j, "pay_type", v.payType);
    Read(j, "price", v.price);
}

void from_json(const json& j, PropsListBean& v) {
    http_json::RequireObject(j);
    // Each element goes through the PropsBean reader, so one bad product fails the whole list. The
    // members inherited from BaseResultBean are not read here.
    Read(j, "list", v.list);
}

void to_json(json& j, const PayProposResultBean& v) {
    j = {{"product_id", v.propsId}, {"amount", v.amount}, {"code", v.code}, {"message", v.message}};
}

void from_json(const json& j, PayProposResultBean& v) {
    http_json::RequireObject(j);
    Read(j, "product_id", v.propsId);
    Read(j, "amount", v.amount);
    Read(j, "code", v.code);
    Read(j, "message", v.message);
}

void to_json(json& j, const SecondaryLinePropsBean& v) {
    j = {{"id", v.id},       {"item_id", v.item_id}, {"count", v.count},
         {"price", v.price}, {"times", v.times},     {"type", v.type}};
}

// A throw at a later key leaves the earlier fields already written to v. get<T>() fills a fresh
// value, so its callers don't see a half-read record.
void from_json(const json& j, SecondaryLinePropsBean& v) {
    http_json::RequireObject(j);
    Read(j, "id", v.id);
    Read(j, "item_id", v.item_id);
    Read(j, "count", v.count);
    Read(j, "price", v.price);
    Read(j, "times", v.times);
    Read(j, "type", v.type);
}

void to_json(json& j, const PaySecondaryLinePropsBean& v) {
    // The double braces make an object: a count of 3 gives {"count":3}, where single braces would
    // give the array ["count",3].
    j = {{"count", v.count}};
}
void from_json(const json& j, PaySecondaryLinePropsBean& v) {
    http_json::RequireObject(j);
    Read(j, "count", v.count);
}
void to_json(json& j, const UseSecondaryLinePropsBean& v) {
    j = {{"count", v.count}};
}
void from_json(const json& j, UseSecondaryLinePropsBean& v) {
    http_json::RequireObject(j);
    Read(j, "count", v.count);
}

}  // namespace oru
