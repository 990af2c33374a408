#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/model/base_result_bean.h"

namespace oru {

// Records of the mall and of the wallet's coin packages. Read from JSON by
// key: unknown keys are skipped, absent ones keep their defaults, a member of
// the wrong type fails the whole read.

// One coin package of the wallet's pay list; prices in fen.
struct ProductBean {
    int32_t id = 0;  // sent as "tid" when ordering
    std::string name, desc, icon;
    int32_t coinNum = 0;      // "coin_num"
    int32_t extraGive = 0;    // "extra_give"; 0: no bonus
    int32_t price = 0;        // "price"
    int32_t rebatePrice = 0;  // "rebate_price"
};
void to_json(nlohmann::json& j, const ProductBean& v);
void from_json(const nlohmann::json& j, ProductBean& v);

// One product of the mall.
struct PropsBean {
    std::string productId;         // "product_id"
    std::string productName;       // "product_name"
    std::string productDesc;       // "product_desc"
    std::string productImages;     // "product_images"
    std::string productThumbnail;  // "product_thumbnail"
    std::string categoryName;      // "category_name"
    std::string productExtra;      // "product_extra"
    std::string categoryId;        // "category_id"
    int64_t productDuration = 0;   // "product_duration"
    int32_t status = 0;
    int32_t payType = 0;  // "pay_type"
    int32_t price = 0;
};
void to_json(nlohmann::json& j, const PropsBean& v);
void from_json(const nlohmann::json& j, PropsBean& v);

struct PropsListBean : BaseResultBean {
    std::vector<PropsBean> list;
};
void from_json(const nlohmann::json& j, PropsListBean& v);

// One line of a purchase answer.
struct PayProposResultBean {
    std::string propsId;  // "product_id"
    int32_t amount = 0;
    int32_t code = 0;
    std::string message;
};
void to_json(nlohmann::json& j, const PayProposResultBean& v);
void from_json(const nlohmann::json& j, PayProposResultBean& v);

struct SecondaryLinePropsBean {
    int32_t id = 0;
    int32_t item_id = 0;
    int32_t count = 0;
    int32_t price = 0;
    int32_t times = 0;
    std::string type;

    bool operator==(const SecondaryLinePropsBean&) const = default;
};
void to_json(nlohmann::json& j, const SecondaryLinePropsBean& v);
void from_json(const nlohmann::json& j, SecondaryLinePropsBean& v);

struct PaySecondaryLinePropsBean {
    int32_t count = 0;
};
struct UseSecondaryLinePropsBean {
    int32_t count = 0;
};
void to_json(nlohmann::json& j, const PaySecondaryLinePropsBean& v);
void from_json(const nlohmann::json& j, PaySecondaryLinePropsBean& v);
void to_json(nlohmann::json& j, const UseSecondaryLinePropsBean& v);
void from_json(const nlohmann::json& j, UseSecondaryLinePropsBean& v);

}  // namespace oru
